/*
 * Turns the datacards into a KLReadoutSettings, from a table of optional keys that each carry a
 * type, a range, a unit and a text. An absent key leaves its setting at the default. Rules that
 * tie two keys together are checked while reading, against what is already stored, so the order of
 * the reads matters: the ADC range before the pedestal, the light speed before every other time
 * key, the start of the gate before its end. keys() hands out the same declarations, followed by
 * those of the waveform.
 */
#include "digitizer/model/KLReadoutSettings.hh"

#include <limits>
#include <string>

#include "digitizer/model/NumberText.hh"
#include "digitizer/model/ReadoutKey.hh"

namespace NEBU {

namespace {

using Type = DatacardsKey::Type;
using Range = DatacardsKey::Range;

constexpr int kIntMax = std::numeric_limits<int>::max();

// The largest seed that the miscalibration's engine takes as it is.
constexpr int kLargestSeed = 899999999;

// With a range of 16383 and a pedestal of 100, a signal of 16290.2 makes a raw count of 16390;
// KLReadoutModel holds it at 16383, writes 16283 and marks the digit saturated. The minimum of 1
// leaves room for a pedestal of 0.
constexpr DatacardsKey kAdcRangeMax = DatacardsKey::optional_key(
    "V1724_ADC_Range_Max", Type::kInteger, Range::between(1, kIntMax), "ADC counts",
    "largest raw count of the 14-bit ADC; a larger one is held there and the digit gets "
    "`\"saturated\": 1`");
// KLReadoutModel::convert uses the baseline only once a range or noise turns the board's ADC on;
// the plain conversion ignores it.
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
// Its presence is what switches the time on. It must be above 0 because arrival_time() divides by
// it: 1700 mm at 170 mm/ns adds 10 ns.
constexpr DatacardsKey kLightSpeed = DatacardsKey::optional_key(
    "KLfibreLightSpeed", Type::kReal, Range::above(0), "mm/ns",
    "effective light speed in the fibres; each digit gets a `time` (ns), when the light of its "
    "earliest hit reached the PMT");
// Smearing and binning act on a time, which only the light speed gives.
constexpr DatacardsKey kTimeResolution =
    DatacardsKey::optional_key("KLtimeResolution", Type::kReal, Range::at_least(0), "ns",
                               "Gaussian smearing of the time")
        .needing(kLightSpeed.name);
// Above 0 because measured_time() divides by it. The bin is found with floor, so with a width of 2
// a time of 7.3 becomes 6 and one of -0.5 becomes -2.
constexpr DatacardsKey kTdcBinWidth =
    DatacardsKey::optional_key("V1724_TDC_Bin_Width", Type::kReal, Range::above(0), "ns",
                               "the time is given as the start of its bin")
        .needing(kLightSpeed.name);
// With a = 2, b = 1.2 and 16 photoelectrons the spread is sqrt(4/16 + 1.44) = 1.3 ns. A value
// above 0 also makes the readout ask for the mean gain, to count photoelectrons.
constexpr DatacardsKey kTimeResolutionStochastic =
    DatacardsKey::optional_key(
        "KLtimeResolutionStochastic", Type::kReal, Range::at_least(0), "ns sqrt(photoelectrons)",
        "a in the time's smearing sqrt(a^2/npe + b^2), b the `KLtimeResolution`, npe the "
        "digit's photoelectrons")
        .needing(kLightSpeed.name);
// Any number will do, negative ones too; only the order of the two ends is restricted, in
// read_window().
constexpr DatacardsKey kWindowStart =
    DatacardsKey::optional_key("KLtimeWindowStart", Type::kReal, Range::any(), "ns",
                               "start of the board's gate; light reaching a PMT before it gives "
                               "no photoelectrons")
        .needing(kLightSpeed.name);
constexpr DatacardsKey kWindowEnd =
    DatacardsKey::optional_key("KLtimeWindowEnd", Type::kReal, Range::any(), "ns",
                               "end of the board's gate, not before its start; light reaching a "
                               "PMT after it gives no photoelectrons")
        .needing(kLightSpeed.name);
constexpr DatacardsKey kGainPerPhotoelectron = DatacardsKey::optional_key(
    "KLpmtGainPerPhotoelectron", Type::kBoolean, Range::any(), "",
    "the gain is drawn per photoelectron: n photoelectrons give n `KLpmtGain` with a spread of "
    "`KLpmtSigmaGain` sqrt(n)");
// Above 0 because anode_sum() divides by it. With N = 1000, a sum of 100 photoelectrons gives
// about 95 and one of 1000 about 632.
constexpr DatacardsKey kLinearityLimit = DatacardsKey::optional_key(
    "KLpmtLinearityLimit", Type::kReal, Range::above(0), "photoelectrons",
    "PMT non-linearity: a channel's sum of s photoelectrons gives N (1 - exp(-s/N))");
constexpr DatacardsKey kTruthLinks = DatacardsKey::optional_key(
    "KLtruthLinks", Type::kBoolean, Range::any(), "",
    "each digit lists its hits, `\"hits\": [{\"hit\": index in kl_hits, \"npe\": amplified "
    "count}]`");

// Both keys are read before they are compared. A seed without a spread is accepted, and so is a
// spread of 0 without a seed, since neither asks for a random gain.
void read_miscalibration(const Json::Value& configuration, KLReadoutSettings& settings) {
  const ReadoutKey spread(configuration, kMiscalibrationSpread);
  const ReadoutKey seed(configuration, kMiscalibrationSeed);
  if (spread.present()) settings.miscalibration_spread = spread.real();
  if (seed.present()) settings.miscalibration_seed = seed.integer();
  // A miscalibration that no seed pins would be another in every run.
  if (settings.miscalibration_spread > 0.0 && !seed.present())
    spread.fail("usable without " + std::string(kMiscalibrationSeed.name));
}

// A key of the time reads a number that means nothing without the light
// speed.
double timed_real(const ReadoutKey& key, const DatacardsKey& declared,
                  const KLReadoutSettings& settings) {
  // The number is read first, so a failure to read it comes ahead of the complaint about the light
  // speed.
  const double value = key.real();
  if (!settings.light_speed) key.fail("usable without " + std::string(declared.needs));
  return value;
}

void read_window(const Json::Value& configuration, KLReadoutSettings& settings) {
  const ReadoutKey start(configuration, kWindowStart);
  // Stored before the end is read, because the end is compared with it.
  if (start.present()) settings.window_start = timed_real(start, kWindowStart, settings);
  const ReadoutKey end(configuration, kWindowEnd);
  // Either end may be missing: in_window() then leaves the gate open on that side.
  if (!end.present()) return;
  settings.window_end = timed_real(end, kWindowEnd, settings);
  // Equal ends pass: a gate from 10 to 10 still admits light arriving at exactly 10, as both ends
  // belong to it.
  if (settings.window_start && *settings.window_end < *settings.window_start)
    end.fail("at or after " + std::string(kWindowStart.name) + " (" +
             number_text(*settings.window_start) + ")");
}

void read_time(const Json::Value& configuration, KLReadoutSettings& settings) {
  // Must come first: timed_real() looks for the light speed in the settings, not in the
  // configuration, so a later read would make every other time key look unusable.
  const ReadoutKey speed(configuration, kLightSpeed);
  if (speed.present()) settings.light_speed = speed.real();
  const ReadoutKey resolution(configuration, kTimeResolution);
  if (resolution.present())
    settings.time_resolution = timed_real(resolution, kTimeResolution, settings);
  const ReadoutKey stochastic(configuration, kTimeResolutionStochastic);
  if (stochastic.present())
    settings.time_resolution_stochastic =
        timed_real(stochastic, kTimeResolutionStochastic, settings);
  const ReadoutKey bin_width(configuration, kTdcBinWidth);
  if (bin_width.present()) settings.tdc_bin_width = timed_real(bin_width, kTdcBinWidth, settings);
  read_window(configuration, settings);
}

void read_pmt(const Json::Value& configuration, KLReadoutSettings& settings) {
  const ReadoutKey per_photoelectron(configuration, kGainPerPhotoelectron);
  if (per_photoelectron.present()) settings.gain_per_photoelectron = per_photoelectron.boolean();
  const ReadoutKey linearity(configuration, kLinearityLimit);
  if (linearity.present()) settings.linearity_limit = linearity.real();
}

}  // namespace

KLReadoutSettings KLReadoutSettings::read(const Json::Value& configuration) {
  KLReadoutSettings settings;
  const ReadoutKey range(configuration, kAdcRangeMax);
  // Stored before the pedestal is read, which is checked against it. With a range of 16383 a
  // pedestal of 16382 passes and one of 16383 does not.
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
  // Only the name is kept here; the file is not opened.
  if (calibration.present()) settings.calibration_file = calibration.string();
  read_miscalibration(configuration, settings);
  read_time(configuration, settings);
  read_pmt(configuration, settings);
  const ReadoutKey truth_links(configuration, kTruthLinks);
  if (truth_links.present()) settings.truth_links = truth_links.boolean();
  settings.waveform = KLWaveformSettings::read(configuration);
  return settings;
}

// A key added to read() has to be listed here as well, since nothing links the two.
DatacardsKeys KLReadoutSettings::keys() {
  DatacardsKeys keys{kAdcRangeMax,
                     kPedestal,
                     kNoiseSigma,
                     kCalibrationFile,
                     kMiscalibrationSpread,
                     kMiscalibrationSeed,
                     kLightSpeed,
                     kTimeResolution,
                     kTimeResolutionStochastic,
                     kTdcBinWidth,
                     kWindowStart,
                     kWindowEnd,
                     kGainPerPhotoelectron,
                     kLinearityLimit,
                     kTruthLinks};
  // The waveform declares and reads its own keys, so they are appended here just as read() leaves
  // their values to KLWaveformSettings.
  const DatacardsKeys waveform = KLWaveformSettings::keys();
  keys.insert(keys.end(), waveform.begin(), waveform.end());
  return keys;
}

}  // namespace NEBU
