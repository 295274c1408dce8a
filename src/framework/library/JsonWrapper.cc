#include "framework/library/JsonWrapper.hh"

#include <memory>
#include <sstream>

#include "framework/library/Exception.hh"

namespace NEBU {

namespace {

const char* const kStringToJson = "JsonWrapper::StringToJson";
const char* const kJsonToThreeVector = "JsonWrapper::JsonToThreeVector";

std::unique_ptr<Json::CharReader> make_reader() {
  Json::CharReaderBuilder builder;
  // Anything after the document is refused; Python writes NaN and Infinity
  // for non-finite floats.
  builder.settings_["failIfExtra"] = true;
  builder.settings_["allowSpecialFloats"] = true;
  builder.settings_["collectComments"] = false;
  return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

double component(const Json::Value& value, const char* name) {
  if (!value.isMember(name))
    throw Exception(Exception::recoverable,
                    std::string("Three vector has no member \"") + name + "\"", kJsonToThreeVector);
  const Json::Value& member = value[name];
  if (!member.isNumeric())
    throw Exception(Exception::recoverable,
                    std::string("Three vector member \"") + name + "\" is not a number",
                    kJsonToThreeVector);
  return member.asDouble();
}

}  // namespace

Json::Value JsonWrapper::StringToJson(const std::string& text) {
  const std::unique_ptr<Json::CharReader> reader = make_reader();
  Json::Value value;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
    errors.erase(errors.find_last_not_of(" \n") + 1);
    throw Exception(Exception::recoverable, "Failed to parse JSON text: " + errors, kStringToJson);
  }
  return value;
}

CLHEP::Hep3Vector JsonWrapper::JsonToThreeVector(const Json::Value& value) {
  if (!value.isObject())
    throw Exception(Exception::recoverable, "Three vector is not an object", kJsonToThreeVector);
  return CLHEP::Hep3Vector(component(value, "x"), component(value, "y"), component(value, "z"));
}

}  // namespace NEBU
