#include "digitizer/model/KLYieldConstants.hh"

#include <cmath>
#include <sstream>
#include <string>
#include <string_view>

#include "digitizer/model/ArdonelLocations.hh"
#include "digitizer/model/ConfigurationValue.hh"
#include "framework/library/Exception.hh"
#include "framework/library/JsonMember.hh"

namespace NEBU {

namespace {

const char* const kLocation = ArdonelLocation::kCalculateNphe;

enum Key {
  kAttLengthLong,
  kAttLengthShort,
  kAttLengthLongNorm,
  kAttLengthShortNorm,
  kConversionFactor,
  kLightCollectionEff,
  kQuantumEff,
  kLightGuideEff,
  kPmtGain,
  kPmtSigmaGain,
  kKeyCount
};

// In the order in which their presence is tested.
constexpr std::string_view kKeys[kKeyCount] = {
    "KLattLengthLong",    "KLattLengthShort",     "KLattLengthLongNorm", "KLattLengthShortNorm",
    "KLconversionFactor", "KLlightCollectionEff", "KLquantumEff",        "KLlightGuideEff",
    "KLpmtGain",          "KLpmtSigmaGain"};

[[noreturn]] void fail_value(Key key, double value, const char* requirement) {
  std::ostringstream message;
  message << kKeys[key] << " in config must be " << requirement << ", not " << value;
  throw Exception(Exception::recoverable, message.str(), kLocation);
}

double divisor(const Json::Value& value, Key key) {
  const double read = value.asDouble();
  if (!(std::isfinite(read) && read > 0.0)) fail_value(key, read, "finite and above zero");
  return read;
}

double factor(const Json::Value& value, Key key) {
  const double read = value.asDouble();
  if (!(std::isfinite(read) && read >= 0.0)) fail_value(key, read, "finite and not negative");
  return read;
}

KLYieldConstants convert(const Json::Value* const found[kKeyCount]) {
  KLYieldConstants constants;
  constants.att_length_long = divisor(*found[kAttLengthLong], kAttLengthLong);
  constants.att_length_short = divisor(*found[kAttLengthShort], kAttLengthShort);
  constants.att_length_long_norm = factor(*found[kAttLengthLongNorm], kAttLengthLongNorm);
  constants.att_length_short_norm = factor(*found[kAttLengthShortNorm], kAttLengthShortNorm);
  constants.conversion_factor = divisor(*found[kConversionFactor], kConversionFactor);
  constants.light_collection_eff = factor(*found[kLightCollectionEff], kLightCollectionEff);
  constants.quantum_eff = factor(*found[kQuantumEff], kQuantumEff);
  constants.light_guide_eff = factor(*found[kLightGuideEff], kLightGuideEff);
  constants.pmt_gain = found[kPmtGain]->asInt();
  constants.pmt_sigma_gain = found[kPmtSigmaGain]->asInt();
  return constants;
}

// Throws, naming key and value, for the first value in the order of
// conversion that the JSON library cannot convert.
void refuse_unconvertible(const Json::Value* const found[kKeyCount]) {
  for (int key = 0; key < kKeyCount; ++key) {
    const ConfigurationValue value(*found[key], kKeys[key], kLocation);
    if (key == kPmtGain || key == kPmtSigmaGain)
      value.integer();
    else
      value.real();
  }
}

}  // namespace

KLYieldConstants KLYieldConstants::read(const Json::Value& configuration) {
  const Json::Value* found[kKeyCount];
  for (int key = 0; key < kKeyCount; ++key) {
    found[key] = find_member(configuration, kKeys[key]);
    if (!found[key])
      throw Exception(Exception::recoverable,
                      "Could not find " + std::string(kKeys[key]) + " in config", kLocation);
  }
  // Read twice per hit: the values are looked at again only once the library
  // has refused one, so that reading costs what it cost before.
  try {
    return convert(found);
  } catch (const Json::LogicError&) {
    refuse_unconvertible(found);
    throw;
  }
}

}  // namespace NEBU
