#include "framework/library/SpillSummary.hh"

#include "framework/library/CompactJsonWriter.hh"
#include "framework/library/JsonMember.hh"

namespace NEBU {

namespace {

// The member `name` of value, or null when value is no object or lacks it:
// a summary reads any document, where find_member throws for values of other
// types.
const Json::Value* member(const Json::Value* value, const char* name) {
  return value && value->isObject() ? find_member(*value, name) : nullptr;
}

const Json::Value* array_member(const Json::Value* value, const char* name) {
  const Json::Value* found = member(value, name);
  return found && found->isArray() ? found : nullptr;
}

std::size_t array_size(const Json::Value* array) { return array ? array->size() : 0; }

std::string message_text(const Json::Value& message) {
  if (message.isString()) return message.asString();
  return CompactJsonWriter::text(message);
}

}  // namespace

SpillSummary::SpillSummary(const Json::Value& document) {
  count_mc_events(document);
  count_kl_digits(document);
  collect_errors(document);
}

void SpillSummary::count_mc_events(const Json::Value& document) {
  const Json::Value* mc_events = array_member(&document, "mc_events");
  if (!mc_events) return;
  _events = mc_events->size();
  for (const Json::Value& event : *mc_events)
    _kl_hits += array_size(array_member(&event, "kl_hits"));
}

void SpillSummary::count_kl_digits(const Json::Value& document) {
  const Json::Value* recon_events = array_member(&document, "recon_events");
  if (!recon_events) return;
  for (const Json::Value& event : *recon_events) {
    const Json::Value* digits = member(member(&event, "kl_event"), "kl_digits");
    _kl_digits += array_size(array_member(digits, "kl"));
  }
}

void SpillSummary::collect_errors(const Json::Value& document) {
  const Json::Value* errors = member(&document, "errors");
  if (!errors || !errors->isObject()) return;
  for (auto recorded = errors->begin(); recorded != errors->end(); ++recorded) {
    const std::string prefix = recorded.name() + ": ";
    const Json::Value& messages = *recorded;
    if (!messages.isArray()) {
      _errors.push_back(prefix + CompactJsonWriter::text(messages));
      continue;
    }
    // By index, so that the indices a sparse array lacks read as null, as
    // in its text.
    for (Json::ArrayIndex index = 0; index < messages.size(); ++index)
      _errors.push_back(prefix + message_text(messages[index]));
  }
}

}  // namespace NEBU
