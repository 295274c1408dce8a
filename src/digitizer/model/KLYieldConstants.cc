/*
 * Builds the yield model's constants from a JSON configuration, driven by one table, kKeys, that
 * also declares the keys to the datacards. KLYieldConstants::read finds the members first and
 * keeps pointers to them, then convert turns them into numbers. Only when the JSON library throws
 * on a value does refuse_unconvertible go over the same pointers, to name the key at fault.
 * Presence test, conversion and that second pass share the order of kReadOrder, which decides the
 * key that is reported when several are wrong.
 */
#include "digitizer/model/KLYieldConstants.hh"

#include <cmath>
#include <iterator>
#include <limits>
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

using Type = DatacardsKey::Type;
using Range = DatacardsKey::Range;
using Realism = DatacardsKey::Realism;

constexpr long long kIntMin = std::numeric_limits<int>::min();
constexpr long long kIntMax = std::numeric_limits<int>::max();

// In the order of the docs.
enum Key {
  // The enumerators index kKeys and the found arrays, so an entry moved here must move in kKeys
  // too; otherwise a constant is read under another key's name and range.
  kConversionFactor,
  kAttLengthLong,
  kAttLengthShort,
  kAttLengthLongNorm,
  kAttLengthShortNorm,
  kLightCollectionEff,
  kLightGuideEff,
  kQuantumEff,
  kPmtGain,
  kPmtSigmaGain,
  // Stays last: its value, 10, sizes the arrays. A new key must also go into kReadOrder, or its
  // slot there is filled with value 0, kConversionFactor, and the pointer of the new key is never
  // set.
  kKeyCount
};

// A length or the conversion factor divides, so it must be above 0; a weight
// or an efficiency scales a Poisson mean, so it must not be negative.
constexpr DatacardsKey kKeys[kKeyCount] = {
    DatacardsKey::required_key(
        "KLconversionFactor", Type::kReal, Range::above(0), "MeV per photon",
        "energy deposited per scintillation photon created (10,000 photons per MeV); the photon "
        "count is drawn from a Poisson distribution about energy / this factor"),
    DatacardsKey::required_key("KLattLengthLong", Type::kReal, Range::above(0), "mm",
                               "attenuation length of the slow, long-range component of the "
                               "light along the fibres"),
    DatacardsKey::required_key("KLattLengthShort", Type::kReal, Range::above(0), "mm",
                               "attenuation length of the short-range component"),
    DatacardsKey::required_key("KLattLengthLongNorm", Type::kReal, Range::at_least(0), "",
                               "weight of the long component in the attenuation")
        .realistic_as(Realism::kAttenuationWeight),
    DatacardsKey::required_key("KLattLengthShortNorm", Type::kReal, Range::at_least(0), "",
                               "weight of the short component; the two weights add up to 1, so "
                               "no light is lost at the photomultiplier itself")
        .realistic_as(Realism::kAttenuationWeight),
    DatacardsKey::required_key("KLlightCollectionEff", Type::kReal, Range::at_least(0), "",
                               "fraction of the created photons trapped in the fibres")
        .realistic_as(Realism::kEfficiency),
    DatacardsKey::required_key("KLlightGuideEff", Type::kReal, Range::at_least(0), "",
                               "fraction that crosses the light guide to the photomultiplier "
                               "window")
        .realistic_as(Realism::kEfficiency),
    DatacardsKey::required_key("KLquantumEff", Type::kReal, Range::at_least(0), "",
                               "quantum efficiency of the photocathode: photoelectrons per "
                               "arriving photon, as the mean of a Poisson draw")
        .realistic_as(Realism::kEfficiency),
    DatacardsKey::required_key("KLpmtGain", Type::kCutInteger,
                               Range::between(0, kIntMax, "a negative gain never gives a digit"),
                               "electrons per photoelectron",
                               "mean gain of the photomultiplier; read as a whole number"),
    DatacardsKey::required_key("KLpmtSigmaGain", Type::kCutInteger,
                               Range::between(kIntMin, kIntMax), "electrons per photoelectron",
                               "spread (standard deviation) of the gain, drawn per hit and PMT; "
                               "a whole number")};

// The order in which the model tests their presence and reads them.
constexpr Key kReadOrder[kKeyCount] = {kAttLengthLong,      kAttLengthShort,   kAttLengthLongNorm,
                                       kAttLengthShortNorm, kConversionFactor, kLightCollectionEff,
                                       kQuantumEff,         kLightGuideEff,    kPmtGain,
                                       kPmtSigmaGain};

// Yields texts such as "KLattLengthLong in config must be finite and above zero, not -5".
[[noreturn]] void fail_value(Key key, double value, const char* requirement) {
  std::ostringstream message;
  message << kKeys[key].name << " in config must be " << requirement << ", not " << value;
  throw Exception(Exception::recoverable, message.str(), kLocation);
}

// A real constant, held to its declared range: above 0 or 0 or more.
template <Key key>
double real_constant(const Json::Value* const found[kKeyCount]) {
  // Taken from the table at compile time, so the limit enforced and the limit declared to the
  // datacards cannot drift apart.
  constexpr Range range = kKeys[key].range;
  // The comparisons below are written against 0 and know two kinds of bound. A key with another
  // range, such as kPmtGain with its kBetween, does not compile here instead of being held to the
  // wrong limit.
  static_assert(range.low == 0 &&
                (range.bound == Range::Bound::kAbove || range.bound == Range::Bound::kAtLeast));
  // A string or a list makes asDouble throw Json::LogicError, which read handles. Null converts to
  // 0, so it is refused for a length but passes as an efficiency of 0.
  const double read = found[key]->asDouble();
  if constexpr (range.bound == Range::Bound::kAbove) {
    // Infinity is above zero, hence the separate test for finite; 0 itself is refused, as the
    // model divides by this value.
    if (!(std::isfinite(read) && read > 0.0)) fail_value(key, read, "finite and above zero");
  } else {
    // Here 0 passes and simply gives no light. There is no upper limit: a weight of 1.5 passes
    // too.
    if (!(std::isfinite(read) && read >= 0.0)) fail_value(key, read, "finite and not negative");
  }
  return read;
}

// Keeps to the order of kReadOrder, so that the value that makes the library throw is also the
// first one refuse_unconvertible meets. A value out of range ends the conversion at once, before
// later keys are converted.
KLYieldConstants convert(const Json::Value* const found[kKeyCount]) {
  KLYieldConstants constants;
  constants.att_length_long = real_constant<kAttLengthLong>(found);
  constants.att_length_short = real_constant<kAttLengthShort>(found);
  constants.att_length_long_norm = real_constant<kAttLengthLongNorm>(found);
  constants.att_length_short_norm = real_constant<kAttLengthShortNorm>(found);
  constants.conversion_factor = real_constant<kConversionFactor>(found);
  constants.light_collection_eff = real_constant<kLightCollectionEff>(found);
  constants.quantum_eff = real_constant<kQuantumEff>(found);
  constants.light_guide_eff = real_constant<kLightGuideEff>(found);
  // asInt cuts a real towards zero, 2.7 to 2, and throws Json::LogicError beyond the int range.
  // The sign is not tested for these two.
  constants.pmt_gain = found[kPmtGain]->asInt();
  constants.pmt_sigma_gain = found[kPmtSigmaGain]->asInt();
  return constants;
}

// Throws, naming key and value, for the first value in the order of
// conversion that the JSON library cannot convert.
void refuse_unconvertible(const Json::Value* const found[kKeyCount]) {
  for (const Key key : kReadOrder) {
    const ConfigurationValue value(*found[key], kKeys[key].name, kLocation);
    // The results are dropped, since only the throw matters. The kind of conversion must match the
    // one convert uses for the key, or this pass could accept what convert could not read.
    if (kKeys[key].type == Type::kCutInteger)
      value.integer();
    else
      value.real();
  }
}

}  // namespace

KLYieldConstants KLYieldConstants::read(const Json::Value& configuration) {
  // Left unset here; the loop fills each slot because kReadOrder names every key once. The
  // pointers lead into configuration and are used only during this call.
  const Json::Value* found[kKeyCount];
  // Runs to its end before any value is converted, so a missing KLpmtSigmaGain is reported even
  // when KLattLengthLong is negative.
  for (const Key key : kReadOrder) {
    found[key] = find_member(configuration, kKeys[key].name);
    if (!found[key])
      throw Exception(Exception::recoverable,
                      "Could not find " + std::string(kKeys[key].name) + " in config", kLocation);
  }
  // Read twice per hit: the values are looked at again only once the library
  // has refused one, so that reading costs what it cost before.
  try {
    // An Exception from fail_value already names its key and passes the handler below untouched.
    return convert(found);
  } catch (const Json::LogicError&) {
    refuse_unconvertible(found);
    // Reached only if the second pass accepted every value; the library's own error then goes on
    // to the caller.
    throw;
  }
}

// Lists the keys in the table's order, not in the order in which they are read.
DatacardsKeys KLYieldConstants::keys() { return DatacardsKeys(std::begin(kKeys), std::end(kKeys)); }

}  // namespace NEBU
