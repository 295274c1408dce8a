/*
 * Reads a spill document into a native Data tree and checks types on the way. _convert calls
 * read_spill, which goes down through events and hits to single numbers, while each reader gets a
 * "where" text naming its place in the document. The first problem found ends the conversion with
 * an Exception, and the partly built tree is freed. Members of the document that no reader asks
 * for are ignored.
 */
#include "framework/library/JsonCppSpillConverter.hh"

#include <memory>
#include <string>
#include <vector>

#include "framework/library/Exception.hh"
#include "framework/library/JsonMember.hh"
#include "framework/library/JsonWrapper.hh"

namespace NEBU {

namespace {

const char* const kLocation = "JsonCppSpillConverter::_convert";

// Builds messages such as: Spill document: "mc_events"[2]["kl_hits"][0]["time"] is not a number.
// Being noreturn, it lets callers use a value right after their check and lets read_three_vector
// end in a catch without a return.
[[noreturn]] void fail(const std::string& where, const std::string& problem) {
  throw Exception(Exception::recoverable, "Spill document: " + where + " " + problem, kLocation);
}

// For required members: absence is an error here, while callers of find_member treat it as
// allowed. Callers check first that the value is an object.
const Json::Value& object_member(const Json::Value& object, const char* name,
                                 const std::string& where) {
  const Json::Value* member = find_member(object, name);
  if (!member) fail(where, std::string("has no \"") + name + "\"");
  return *member;
}

// isInt goes by value, not by stored type: 5.0 passes, while 5.5 and 3000000000 fail.
int read_int(const Json::Value& value, const std::string& where) {
  if (!value.isInt()) fail(where, "is not an integer in the range of an int");
  return value.asInt();
}

// Integers are accepted too, so a time written as 3 reads as 3.0.
double read_double(const Json::Value& value, const std::string& where) {
  if (!value.isNumeric()) fail(where, "is not a number");
  return value.asDouble();
}

CLHEP::Hep3Vector read_three_vector(const Json::Value& value, const std::string& where) {
  try {
    return JsonWrapper::JsonToThreeVector(value);
  } catch (const Exception& exc) {
    // Thrown again so that the message names the place in the document; only the text of the inner
    // exception is kept.
    fail(where, "is not a three vector: " + exc.GetMessage());
  }
}

// Every member of a hit is required, unlike those of an event or a spill.
KLHit read_hit(const Json::Value& value, const std::string& where) {
  if (!value.isObject()) fail(where, "is not an object");
  KLHit hit;
  const Json::Value& channel_id = object_member(value, "channel_id", where);
  if (!channel_id.isObject()) fail(where + "[\"channel_id\"]", "is not an object");
  hit.cell = read_int(object_member(channel_id, "cell", where + "[\"channel_id\"]"),
                      where + "[\"channel_id\"][\"cell\"]");
  hit.energy_deposited = read_double(object_member(value, "energy_deposited", where),
                                     where + "[\"energy_deposited\"]");
  hit.time = read_double(object_member(value, "time", where), where + "[\"time\"]");
  hit.momentum =
      read_three_vector(object_member(value, "momentum", where), where + "[\"momentum\"]");
  hit.position =
      read_three_vector(object_member(value, "position", where), where + "[\"position\"]");
  return hit;
}

MCEvent read_event(const Json::Value& value, const std::string& where) {
  if (!value.isObject()) fail(where, "is not an object");
  MCEvent event;
  const Json::Value* hits = find_member(value, "kl_hits");
  // An event without kl_hits is valid and has no hits; a kl_hits of another type, null included,
  // is checked below.
  if (!hits) return event;
  if (!hits->isArray()) fail(where + "[\"kl_hits\"]", "is not an array");
  for (Json::ArrayIndex i = 0; i < hits->size(); ++i)
    event.kl_hits.push_back(
        read_hit((*hits)[i], where + "[\"kl_hits\"][" + std::to_string(i) + "]"));
  return event;
}

std::vector<MCEvent> read_events(const Json::Value& value) {
  if (!value.isArray()) fail("\"mc_events\"", "is not an array");
  std::vector<MCEvent> events;
  for (Json::ArrayIndex i = 0; i < value.size(); ++i)
    events.push_back(read_event(value[i], "\"mc_events\"[" + std::to_string(i) + "]"));
  return events;
}

// Every top-level member is optional: an absent one leaves what the Spill constructor set. An
// absent mc_events skips SetMCEvents, while [] passes it an empty vector.
std::unique_ptr<Spill> read_spill(const Json::Value& document) {
  if (!document.isObject()) fail("the document", "is not an object");
  auto spill = std::make_unique<Spill>();
  if (const Json::Value* run_number = find_member(document, "run_number"))
    spill->SetRunNumber(read_int(*run_number, "\"run_number\""));
  if (const Json::Value* spill_number = find_member(document, "spill_number"))
    spill->SetSpillNumber(read_int(*spill_number, "\"spill_number\""));
  if (const Json::Value* type = find_member(document, "daq_event_type")) {
    if (!type->isString()) fail("\"daq_event_type\"", "is not a string");
    spill->SetDaqEventType(type->asString());
  }
  if (const Json::Value* events = find_member(document, "mc_events"))
    spill->SetMCEvents(read_events(*events));
  return spill;
}

}  // namespace

JsonCppSpillConverter::JsonCppSpillConverter()
    : ConverterBase<Json::Value, Data>("JsonCppSpillConverter") {}

JsonCppSpillConverter::~JsonCppSpillConverter() {}

Data* JsonCppSpillConverter::_convert(const Json::Value* input) const {
  auto data = std::make_unique<Data>();
  // SetSpill takes ownership of the raw pointer. If read_spill throws, data is still owned here
  // and is freed.
  data->SetSpill(read_spill(*input).release());
  return data.release();
}

}  // namespace NEBU
