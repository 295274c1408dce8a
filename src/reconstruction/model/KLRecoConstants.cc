/*
 * Gathers the constants of the reconstruction from the configuration and lists the datacards keys
 * behind them. KLRecoConstants::read first runs the digitizer's own readers, then derives factors
 * from their results, and last reads the two keys declared here and checks that a charge can be
 * turned into energy. The readers run inside at_birth, which gives their failures the
 * reconstruction's location. keys() picks the needed keys out of the digitizer's list by name, so
 * kChainKeys has to be kept in step with what read() uses.
 */
#include "reconstruction/model/KLRecoConstants.hh"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string_view>

#include "digitizer/model/KLConfigurationConstants.hh"
#include "digitizer/model/KLReadoutSettings.hh"
#include "digitizer/model/KLYieldConstants.hh"
#include "digitizer/model/ReadoutKey.hh"
#include "digitizer/module/KLDocumentDigitizer.hh"
#include "framework/library/Exception.hh"
#include "reconstruction/model/KLRecoLocations.hh"

namespace NEBU {

namespace {

using Type = DatacardsKey::Type;
using Range = DatacardsKey::Range;

// Upper end of the range of KLrecoNoiseOnlyCharge, whose value is stored in an int.
constexpr long long kIntMax = std::numeric_limits<int>::max();

constexpr DatacardsKey kCalibrationFile = DatacardsKey::optional_key(
    "KLrecoCalibrationFilename", Type::kFileName, Range::any(), "",
    "the calibration that the reconstruction uses (the digitizer's format, with the fitted "
    "attenuation per cell); without it every channel has the model's gain and is alive");
constexpr DatacardsKey kNoiseOnlyCharge = DatacardsKey::optional_key(
    "KLrecoNoiseOnlyCharge", Type::kInteger, Range::between(0, kIntMax), "ADC counts",
    "a digit without truth links and of this charge or less is taken for noise alone");

// The digitizer's keys that the reconstruction reads, by name.
constexpr std::string_view kChainKeys[] = {"simulation_geometry_filename",
                                           "KLconversionFactor",
                                           "KLattLengthLong",
                                           "KLattLengthShort",
                                           "KLattLengthLongNorm",
                                           "KLattLengthShortNorm",
                                           "KLlightCollectionEff",
                                           "KLlightGuideEff",
                                           "KLquantumEff",
                                           "KLpmtGain",
                                           "KLpmtSigmaGain",
                                           "KLadcConversionFactor",
                                           "V1724_ADC_Range_Max",
                                           "V1724_Noise_Sigma",
                                           "KLpmtGainPerPhotoelectron",
                                           "KLpmtLinearityLimit",
                                           "KLfibreLightSpeed",
                                           "KLtimeResolution",
                                           "KLtimeResolutionStochastic",
                                           "V1724_TDC_Bin_Width",
                                           "V1724_Samples",
                                           "V1724_Integration_Start",
                                           "V1724_Integration_Length",
                                           "V1724_Common_Noise_Sigma"};

// Runs `read`, one of the digitizer's readers, so that its failure names
// the reconstruction's birth.
template <typename Read>
auto at_birth(Read&& read) {
  // Keeps the message and replaces the location, which would otherwise be that of the digitizer's
  // reader. Exceptions of other types pass through unchanged.
  try {
    return read();
  } catch (const Exception& failure) {
    throw Exception(Exception::recoverable, failure.GetMessage(), KLRecoLocation::kBirth);
  }
}

}  // namespace

KLRecoConstants KLRecoConstants::read(const Json::Value& configuration) {
  const KLYieldConstants yield = at_birth([&] { return KLYieldConstants::read(configuration); });
  const double adc_factor =
      at_birth([&] { return KLConfigurationConstants(configuration).adc_factor(); });
  const KLReadoutSettings readout =
      at_birth([&] { return KLReadoutSettings::read(configuration); });
  // The plain numbers of the struct have no default initialiser, so each must be assigned below
  // before the struct is returned.
  KLRecoConstants constants;
  constants.attenuation = {yield.att_length_long, yield.att_length_short,
                           yield.att_length_long_norm, yield.att_length_short_norm};
  constants.photoelectrons_per_photon =
      yield.light_collection_eff * yield.light_guide_eff * yield.quantum_eff;
  // The conversion factor is the energy per photon, hence the division: 0.054 photoelectrons per
  // photon at 0.0001 MeV per photon make 540 per MeV.
  constants.photoelectrons_per_mev = constants.photoelectrons_per_photon / yield.conversion_factor;
  constants.pmt_gain = yield.pmt_gain;
  constants.pmt_sigma_gain = yield.pmt_sigma_gain;
  constants.adc_factor = adc_factor;
  constants.noise_sigma = readout.noise_sigma;
  // Truncation loses half a count on average: 10.2 and 10.8 both become 10, a mean loss of 0.5.
  // Rounding has no such shift. Only the datacards are consulted here; KLRecoCalibration::noisy()
  // tells of noise that a calibration file brings.
  const bool rounds = readout.adc_range_max || readout.noise_sigma > 0.0 || readout.waveform;
  constants.charge_bias = rounds ? 0.0 : -0.5;
  constants.noise_samples = readout.waveform ? readout.waveform->integration_length : 1;
  // Squared here because independent noises add as variances: a common sigma of 3 counts gives 9.
  // Without samples the common noise plays no part.
  constants.common_noise_variance =
      readout.waveform ? readout.waveform->common_noise_sigma * readout.waveform->common_noise_sigma
                       : 0.0;
  constants.gain_per_photoelectron = readout.gain_per_photoelectron;
  constants.linearity_limit = readout.linearity_limit;
  constants.light_speed = readout.light_speed;
  constants.time_resolution = readout.time_resolution;
  // A width of 0 stands for a time that is not binned.
  constants.tdc_bin_width = readout.tdc_bin_width.value_or(0.0);
  constants.time_resolution_stochastic =
      readout.waveform ? 0.0 : readout.time_resolution_stochastic;
  // Tabulates the pulse once, at this point. Whether the optional is filled also tells later code
  // that the time is a sampled one.
  if (readout.waveform) constants.sampled_time.emplace(*readout.waveform);
  at_birth([&] {
    const ReadoutKey file(configuration, kCalibrationFile);
    if (file.present()) constants.calibration_file = file.string();
    const ReadoutKey noise_only(configuration, kNoiseOnlyCharge);
    if (noise_only.present()) constants.noise_only_charge = noise_only.integer();
    // Written as a negated conjunction so that a NaN, which fails every comparison, is refused
    // along with 0 and negative values.
    if (!(constants.pmt_gain > 0.0 && constants.photoelectrons_per_mev > 0.0 &&
          constants.adc_factor > 0.0))
      throw Exception(Exception::recoverable,
                      "KLpmtGain, KLlightCollectionEff, KLlightGuideEff, KLquantumEff and "
                      "KLadcConversionFactor must give a charge above 0 per MeV for a "
                      "reconstruction",
                      KLRecoLocation::kBirth);
    return 0;
  });
  return constants;
}

DatacardsKeys KLRecoConstants::own_keys() { return {kCalibrationFile, kNoiseOnlyCharge}; }

// The result keeps the digitizer's order, not that of kChainKeys. A name in kChainKeys that the
// digitizer does not declare is dropped without an error.
DatacardsKeys KLRecoConstants::keys() {
  const DatacardsKeys chain = KLDocumentDigitizer::datacards_keys();
  DatacardsKeys keys;
  for (const DatacardsKey& key : chain)
    if (std::find(std::begin(kChainKeys), std::end(kChainKeys), key.name) != std::end(kChainKeys))
      keys.push_back(key);
  const DatacardsKeys own = own_keys();
  keys.insert(keys.end(), own.begin(), own.end());
  return keys;
}

}  // namespace NEBU
