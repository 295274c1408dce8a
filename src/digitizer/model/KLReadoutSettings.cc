#include "digitizer/model/KLReadoutSettings.hh"

#include <limits>
#include <string>

#include "digitizer/model/ReadoutKey.hh"

namespace NEBU {

namespace {

using Type = DatacardsKey::Type;
using Range = DatacardsKey::Range;

constexpr int kIntMax = std::numeric_limits<int>::max();

// The largest seed that the miscalibration's engine takes as it is.
constexpr int kLargestSeed = 899999999;

constexpr DatacardsKey kAdcRangeMax = DatacardsKey::optional_key(
    "V1724_ADC_Range_Max", Type::kInteger, Range::between(1, kIntMax), "ADC counts",
    "largest raw count of the 14-bit ADC; a larger one is held there and the digit gets "
    "`\"saturated\": 1`");
constexpr DatacardsKey kPedestal = DatacardsKey::optional_key(
    "V1724_Pedestal", Type::kInteger, Range::between(0, kIntMax), "ADC counts",
    "the baseline of every channel; the raw count is pedestal + signal, the written charge the "
    "count above the pedestal, so the range leaves 16283 counts of signal");
constexpr DatacardsKey kNoiseSigma = DatacardsKey::optional_key(
    "V1724_Noise_Sigma", Type::kReal, Range::at_least(0), "ADC counts",
    "Gaussian electronics noise, drawn per channel and event for every channel of the geometry; "
    "a channel without hits can give a digit of noise alone");
constexpr DatacardsKey kCalibrationFile = DatacardsKey::optional_key(
    "KLcalibrationFilename", Type::kFileName, Range::any(), "",
    "per-channel relative gains, pedestals, noises, thresholds and dead channels (JSON)");
constexpr DatacardsKey kMiscalibrationSpread = DatacardsKey::optional_key(
    "KLgainMiscalibrationSpread", Type::kReal, Range::between(0, 1), "fraction of the gain",
    "a random gain miscalibration per channel, drawn once at birth");
constexpr DatacardsKey kMiscalibrationSeed = DatacardsKey::optional_key(
    "KLmiscalibrationSeed", Type::kInteger, Range::between(0, kLargestSeed), "",
    "seed of the miscalibration's own random engine: the same miscalibration in every worker "
    "and shard");
constexpr DatacardsKey kLightSpeed = DatacardsKey::optional_key(
    "KLfibreLightSpeed", Type::kReal, Range::above(0), "mm/ns",
    "effective light speed in the fibres; each digit gets a `time` (ns), when the light of its "
    "earliest hit reached the PMT");
// Smearing and binning act on a time, which only the light speed gives.
constexpr DatacardsKey kTimeResolution =
    DatacardsKey::optional_key("KLtimeResolution", Type::kReal, Range::at_least(0), "ns",
                               "Gaussian smearing of the time")
        .needing(kLightSpeed.name);
constexpr DatacardsKey kTdcBinWidth =
    DatacardsKey::optional_key("V1724_TDC_Bin_Width", Type::kReal, Range::above(0), "ns",
                               "the time is given as the start of its bin")
        .needing(kLightSpeed.name);
constexpr DatacardsKey kTruthLinks = DatacardsKey::optional_key(
    "KLtruthLinks", Type::kBoolean, Range::any(), "",
    "each digit lists its hits, `\"hits\": [{\"hit\": index in kl_hits, \"npe\": amplified "
    "count}]`");

void read_miscalibration(const Json::Value& configuration, KLReadoutSettings& settings) {
  const ReadoutKey spread(configuration, kMiscalibrationSpread);
  const ReadoutKey seed(configuration, kMiscalibrationSeed);
  if (spread.present()) settings.miscalibration_spread = spread.real();
  if (seed.present()) settings.miscalibration_seed = seed.integer();
  // A miscalibration that no seed pins would be another in every run.
  if (settings.miscalibration_spread > 0.0 && !seed.present())
    spread.fail("usable without " + std::string(kMiscalibrationSeed.name));
}

void read_time(const Json::Value& configuration, KLReadoutSettings& settings) {
  const ReadoutKey speed(configuration, kLightSpeed);
  if (speed.present()) settings.light_speed = speed.real();
  const ReadoutKey resolution(configuration, kTimeResolution);
  const ReadoutKey bin_width(configuration, kTdcBinWidth);
  if (resolution.present()) {
    settings.time_resolution = resolution.real();
    if (!settings.light_speed)
      resolution.fail("usable without " + std::string(kTimeResolution.needs));
  }
  if (bin_width.present()) {
    settings.tdc_bin_width = bin_width.real();
    if (!settings.light_speed) bin_width.fail("usable without " + std::string(kTdcBinWidth.needs));
  }
}

}  // namespace

KLReadoutSettings KLReadoutSettings::read(const Json::Value& configuration) {
  KLReadoutSettings settings;
  const ReadoutKey range(configuration, kAdcRangeMax);
  if (range.present()) settings.adc_range_max = range.integer();
  const ReadoutKey pedestal(configuration, kPedestal);
  if (pedestal.present()) {
    settings.pedestal = pedestal.integer();
    // A baseline at the top of the range would leave no room for a signal.
    if (settings.adc_range_max && settings.pedestal >= *settings.adc_range_max)
      pedestal.fail("below " + std::string(kAdcRangeMax.name) + " (" +
                    std::to_string(*settings.adc_range_max) + ")");
  }
  const ReadoutKey noise(configuration, kNoiseSigma);
  if (noise.present()) settings.noise_sigma = noise.real();
  const ReadoutKey calibration(configuration, kCalibrationFile);
  if (calibration.present()) settings.calibration_file = calibration.string();
  read_miscalibration(configuration, settings);
  read_time(configuration, settings);
  const ReadoutKey truth_links(configuration, kTruthLinks);
  if (truth_links.present()) settings.truth_links = truth_links.boolean();
  settings.waveform = KLWaveformSettings::read(configuration);
  return settings;
}

DatacardsKeys KLReadoutSettings::keys() {
  DatacardsKeys keys{kAdcRangeMax,          kPedestal,           kNoiseSigma, kCalibrationFile,
                     kMiscalibrationSpread, kMiscalibrationSeed, kLightSpeed, kTimeResolution,
                     kTdcBinWidth,          kTruthLinks};
  const DatacardsKeys waveform = KLWaveformSettings::keys();
  keys.insert(keys.end(), waveform.begin(), waveform.end());
  return keys;
}

}  // namespace NEBU
