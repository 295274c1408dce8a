#include "digitizer/model/KLConfigurationConstants.hh"

#include <cmath>
#include <string>

#include "digitizer/model/ArdonelLocations.hh"
#include "digitizer/model/ConfigurationValue.hh"
#include "digitizer/model/NumberText.hh"
#include "framework/library/Exception.hh"
#include "framework/library/JsonMember.hh"

namespace NEBU {

namespace {

const char* const kLocation = ArdonelLocation::kFillKLEvt;

[[noreturn]] void fail(const std::string& message) {
  throw Exception(Exception::recoverable, message, kLocation);
}

}  // namespace

std::optional<int> KLConfigurationConstants::zero_suppression() const {
  const Json::Value* zero_suppression = find_member(_configuration, "Do_V1724_Zero_Suppression");
  if (!zero_suppression) fail("Could not find Do_V1724_Zero_Suppression");
  const Json::Value* threshold = find_member(_configuration, "V1724_Zero_Suppression_Threshold");
  if (!threshold) fail("Could not find V1724_Zero_Suppression_Threshold");
  if (!ConfigurationValue(*zero_suppression, "Do_V1724_Zero_Suppression", kLocation).boolean())
    return std::nullopt;
  return ConfigurationValue(*threshold, "V1724_Zero_Suppression_Threshold", kLocation).integer();
}

double KLConfigurationConstants::adc_factor() const {
  const Json::Value* found = find_member(_configuration, "KLadcConversionFactor");
  if (!found) fail("Could not find KLadcConversionFactor in config");
  const double factor = ConfigurationValue(*found, "KLadcConversionFactor", kLocation).real();
  if (!(std::isfinite(factor) && factor != 0.0))
    fail("KLadcConversionFactor in config must be finite and not zero, not " + number_text(factor));
  return factor;
}

}  // namespace NEBU
