#ifndef NEBU_DIGITIZER_MODEL_CONFIGURATIONVALUE_HH
#define NEBU_DIGITIZER_MODEL_CONFIGURATIONVALUE_HH

#include <string_view>

#include <json/json.h>

namespace NEBU {

// A constant of the configuration, read with the JSON library's conversion
// that the model names (asDouble, asInt, asBool), so that every value it
// takes reads as before: 2.9 as the integer 2, true as 1, null as zero. The
// library alone decides what it takes; a value it refuses fails with an
// Exception at `location` that names the key and the value ("KLpmtGain in
// config is \"abc\", not an integer"), where the library's own text would
// name neither. The refusal is caught rather than foreseen, so that a value
// that converts costs no more than the conversion.
class ConfigurationValue {
 public:
  ConfigurationValue(const Json::Value& value, std::string_view key, const char* location)
      : _value(value), _key(key), _location(location) {}

  double real() const {
    try {
      return _value.asDouble();
    } catch (const Json::LogicError&) {
      fail("a number");
    }
  }

  int integer() const {
    try {
      return _value.asInt();
    } catch (const Json::LogicError&) {
      fail(_value.isNumeric() ? "an integer within the 32-bit range" : "an integer");
    }
  }

  bool boolean() const {
    try {
      return _value.asBool();
    } catch (const Json::LogicError&) {
      fail("a boolean");
    }
  }

 private:
  [[noreturn]] void fail(const char* requirement) const;

  const Json::Value& _value;
  std::string_view _key;
  const char* _location;
};

}  // namespace NEBU

#endif
