/*
 * Reads the event assembly constants from the JSON configuration and declares their keys. The key
 * constants supply the names for the look-ups and for the messages, and keys() hands out the same
 * constants, so declaration and reading cannot drift apart. Each getter first finds its member,
 * failing if it is absent, and then converts it through ConfigurationValue.
 */
#include "digitizer/model/KLConfigurationConstants.hh"

#include <cmath>
#include <limits>
#include <string>

#include "digitizer/model/ArdonelLocations.hh"
#include "digitizer/model/ConfigurationValue.hh"
#include "digitizer/model/NumberText.hh"
#include "framework/library/Exception.hh"
#include "framework/library/JsonMember.hh"

namespace NEBU {

namespace {

const char* const kLocation = ArdonelLocation::kFillKLEvt;

using Type = DatacardsKey::Type;
using Range = DatacardsKey::Range;

constexpr DatacardsKey kAdcFactor = DatacardsKey::required_key(
    "KLadcConversionFactor", Type::kReal, Range::other_than(0),
    "amplified photoelectrons per ADC count",
    "divides the summed amplified photoelectron count of a cell and PMT to give its ADC value, "
    "truncated toward zero");
constexpr DatacardsKey kZeroSuppression =
    DatacardsKey::required_key("Do_V1724_Zero_Suppression", Type::kBoolean, Range::any(), "",
                               "whether the digitizer board drops small signals");
constexpr DatacardsKey kThreshold = DatacardsKey::required_key(
    "V1724_Zero_Suppression_Threshold", Type::kInteger,
    Range::between(std::numeric_limits<int>::min(), std::numeric_limits<int>::max()), "ADC counts",
    "with zero suppression on, a cell and PMT is written only when its ADC value is above this; "
    "with it off, only when it is above 0");

[[noreturn]] void fail(const std::string& message) {
  throw Exception(Exception::recoverable, message, kLocation);
}

}  // namespace

// Both members are looked up before the switch is read, so a missing threshold fails even with
// suppression off. The threshold's value is converted only once the switch is on, so a malformed
// one goes unnoticed until then.
std::optional<int> KLConfigurationConstants::zero_suppression() const {
  const Json::Value* zero_suppression = find_member(_configuration, kZeroSuppression.name);
  if (!zero_suppression) fail("Could not find " + std::string(kZeroSuppression.name));
  const Json::Value* threshold = find_member(_configuration, kThreshold.name);
  if (!threshold) fail("Could not find " + std::string(kThreshold.name));
  if (!ConfigurationValue(*zero_suppression, kZeroSuppression.name, kLocation).boolean())
    return std::nullopt;
  return ConfigurationValue(*threshold, kThreshold.name, kLocation).integer();
}

double KLConfigurationConstants::adc_factor() const {
  const Json::Value* found = find_member(_configuration, kAdcFactor.name);
  if (!found) fail("Could not find " + std::string(kAdcFactor.name) + " in config");
  const double factor = ConfigurationValue(*found, kAdcFactor.name, kLocation).real();
  // Ties the declared range to the check below: changing the range in kAdcFactor stops the build
  // until this check is revisited.
  static_assert(kAdcFactor.range.bound == Range::Bound::kOtherThan && kAdcFactor.range.low == 0);
  // Comparing with zero alone would let NaN through, since NaN differs from every number, and also
  // infinity, which as a divisor turns any finite sum into 0.
  if (!(std::isfinite(factor) && factor != 0.0))
    fail(std::string(kAdcFactor.name) + " in config must be finite and not zero, not " +
         number_text(factor));
  return factor;
}

DatacardsKeys KLConfigurationConstants::keys() {
  return {kAdcFactor, kZeroSuppression, kThreshold};
}

}  // namespace NEBU
