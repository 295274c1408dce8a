#include "framework/library/JsonWrapper.hh"

#include <cstring>
#include <memory>
#include <string>

#include "framework/library/Exception.hh"
#include "framework/library/JsonMember.hh"
#include "framework/library/SimdJsonValueReader.hh"

namespace NEBU {

namespace {

const char* const kStringToJson = "JsonWrapper::StringToJson";
const char* const kJsonToThreeVector = "JsonWrapper::JsonToThreeVector";

[[noreturn]] void fail_parse(const std::string& errors) {
  throw Exception(Exception::recoverable, "Failed to parse JSON text: " + errors, kStringToJson);
}

std::unique_ptr<Json::CharReader> make_reader() {
  Json::CharReaderBuilder builder;
  // Anything after the document is refused; Python writes NaN and Infinity
  // for non-finite floats.
  builder.settings_["failIfExtra"] = true;
  builder.settings_["allowSpecialFloats"] = true;
  builder.settings_["collectComments"] = false;
  builder.settings_["stackLimit"] = static_cast<int>(JsonWrapper::kDeepestNesting);
  return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

// The parser takes a NUL for the end of the text, so that a document followed
// by a NUL and anything at all would pass, and a NUL inside a string would be
// kept in it: no JSON text holds one. The place is counted as the parser
// counts it, line breaks "\n", "\r" or "\r\n".
void refuse_nul(const std::string& text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  const char* nul = static_cast<const char*>(std::memchr(begin, '\0', text.size()));
  if (!nul) return;
  int line = 1;
  const char* line_start = begin;
  for (const char* current = begin; current < nul; ++current) {
    if (*current == '\r' && current + 1 < end && current[1] == '\n') ++current;
    if (*current == '\r' || *current == '\n') {
      ++line;
      line_start = current + 1;
    }
  }
  fail_parse("* Line " + std::to_string(line) + ", Column " + std::to_string(nul - line_start + 1) +
             "\n  NUL character, which JSON text cannot hold.");
}

double component(const Json::Value& value, const char* name) {
  const Json::Value* member = find_member(value, name);
  if (!member)
    throw Exception(Exception::recoverable,
                    std::string("Three vector has no member \"") + name + "\"", kJsonToThreeVector);
  if (!member->isNumeric())
    throw Exception(Exception::recoverable,
                    std::string("Three vector member \"") + name + "\" is not a number",
                    kJsonToThreeVector);
  return member->asDouble();
}

// One fast reader per thread: it keeps its parser and buffers between texts.
SimdJsonValueReader& fast_reader() {
  thread_local SimdJsonValueReader reader(JsonWrapper::kDeepestNesting);
  return reader;
}

}  // namespace

Json::Value JsonWrapper::StringToJson(const std::string& text) {
  refuse_nul(text);
  Json::Value value;
  if (fast_reader().read(text, value)) return value;
  return JsoncppToJson(text);
}

Json::Value JsonWrapper::JsoncppToJson(const std::string& text) {
  const std::unique_ptr<Json::CharReader> reader = make_reader();
  Json::Value value;
  std::string errors;
  bool parsed = false;
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), &value, &errors);
  } catch (const Json::RuntimeError& exc) {
    // The one error the parser throws rather than reports: the depth limit.
    fail_parse(std::string(exc.what()) + " Arrays and objects nest deeper than " +
               std::to_string(kDeepestNesting) + " levels.");
  }
  if (!parsed) {
    errors.erase(errors.find_last_not_of(" \n") + 1);
    fail_parse(errors);
  }
  return value;
}

CLHEP::Hep3Vector JsonWrapper::JsonToThreeVector(const Json::Value& value) {
  if (!value.isObject())
    throw Exception(Exception::recoverable, "Three vector is not an object", kJsonToThreeVector);
  return CLHEP::Hep3Vector(component(value, "x"), component(value, "y"), component(value, "z"));
}

}  // namespace NEBU
