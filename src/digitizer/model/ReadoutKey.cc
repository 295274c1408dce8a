#include "digitizer/model/ReadoutKey.hh"

#include <cmath>

#include "digitizer/model/ArdonelLocations.hh"
#include "digitizer/model/JsonExcerpt.hh"
#include "framework/library/Exception.hh"
#include "framework/library/JsonMember.hh"

namespace NEBU {

ReadoutKey::ReadoutKey(const Json::Value& configuration, const char* key)
    : _key(key), _value(find_member(configuration, key)) {}

int ReadoutKey::integer(int lowest, int highest) const {
  if (!_value->isInt() || _value->asInt() < lowest || _value->asInt() > highest)
    fail("an integer from " + std::to_string(lowest) + " to " + std::to_string(highest));
  return _value->asInt();
}

double ReadoutKey::not_negative() const {
  if (!_value->isNumeric() || !std::isfinite(_value->asDouble()) || _value->asDouble() < 0.0)
    fail("a finite number of 0 or more");
  return _value->asDouble();
}

double ReadoutKey::positive() const {
  if (!_value->isNumeric() || !std::isfinite(_value->asDouble()) || _value->asDouble() <= 0.0)
    fail("a finite number above 0");
  return _value->asDouble();
}

double ReadoutKey::fraction() const {
  if (!_value->isNumeric() || !(_value->asDouble() >= 0.0 && _value->asDouble() <= 1.0))
    fail("a number from 0 to 1");
  return _value->asDouble();
}

bool ReadoutKey::boolean() const {
  if (!_value->isBool()) fail("a boolean");
  return _value->asBool();
}

std::string ReadoutKey::string() const {
  if (!_value->isString()) fail("a string");
  return _value->asString();
}

void ReadoutKey::fail(const std::string& requirement) const {
  throw Exception(
      Exception::recoverable,
      std::string(_key) + " in config is " + json_excerpt(*_value) + ", not " + requirement,
      ArdonelLocation::kBirth);
}

}  // namespace NEBU
