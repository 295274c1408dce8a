/*
 * Looks up one configuration key on construction and hands out its value through typed getters.
 * Each getter tests the JSON type, and the numeric ones the declared range, before converting; a
 * mismatch ends in fail, which throws. The getters follow the stored pointer without a test, so
 * present() must be asked first.
 */
#include "digitizer/model/ReadoutKey.hh"

#include <cmath>

#include "digitizer/model/ArdonelLocations.hh"
#include "digitizer/model/JsonExcerpt.hh"
#include "framework/library/Exception.hh"
#include "framework/library/JsonMember.hh"

namespace NEBU {

namespace {

using Bound = DatacardsKey::Range::Bound;

}  // namespace

ReadoutKey::ReadoutKey(const Json::Value& configuration, const DatacardsKey& key)
    : _key(key), _value(find_member(configuration, key.name)) {}

int ReadoutKey::integer() const {
  const DatacardsKey::Range& range = _key.range;
  // isInt comes first, so asInt is never tried on a string, where the library would throw an error
  // without the key's name. Both limits are included, and the kind of bound is not looked at.
  if (!_value->isInt() || _value->asInt() < range.low || _value->asInt() > range.high)
    fail("an integer from " + std::to_string(range.low) + " to " + std::to_string(range.high));
  return _value->asInt();
}

double ReadoutKey::real() const {
  const DatacardsKey::Range& range = _key.range;
  const bool number = _value->isNumeric();
  // The 0.0 only stands in for a non-number and is never returned, since each case below tests
  // number first.
  const double value = number ? _value->asDouble() : 0.0;
  const auto low = static_cast<double>(range.low);
  const std::string low_text = std::to_string(range.low);
  switch (range.bound) {
    case Bound::kAny:
      if (!number || !std::isfinite(value)) fail("a finite number");
      break;
    case Bound::kAbove:
      // The limit itself is refused: with a low of 0, 0 fails here but passes under kAtLeast.
      if (!number || !std::isfinite(value) || value <= low)
        fail("a finite number above " + low_text);
      break;
    case Bound::kAtLeast:
      if (!number || !std::isfinite(value) || value < low)
        fail("a finite number of " + low_text + " or more");
      break;
    case Bound::kOtherThan:
      if (!number || !std::isfinite(value) || value == low)
        fail("a finite number other than " + low_text);
      break;
    case Bound::kBetween:
      // Needs no separate test for finite: NaN fails both comparisons, and an infinity lies
      // outside one of the limits.
      if (!number || !(value >= low && value <= static_cast<double>(range.high)))
        fail("a number from " + low_text + " to " + std::to_string(range.high));
      break;
  }
  return value;
}

bool ReadoutKey::boolean() const {
  // The numbers 0 and 1 are not taken for booleans.
  if (!_value->isBool()) fail("a boolean");
  return _value->asBool();
}

std::string ReadoutKey::string() const {
  // Tested because asString would also turn a number or a boolean into text.
  if (!_value->isString()) fail("a string");
  return _value->asString();
}

void ReadoutKey::fail(const std::string& requirement) const {
  throw Exception(
      Exception::recoverable,
      std::string(_key.name) + " in config is " + json_excerpt(*_value) + ", not " + requirement,
      ArdonelLocation::kBirth);
}

}  // namespace NEBU
