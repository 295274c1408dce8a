/*
 * Defines the datacards keys of the sampled readout and turns a configuration into checked
 * settings. Each key's type, range and need stand in one constant, which serves both the listing
 * by keys() and the reading. The sample count is looked up first: without it a dependent key is an
 * error and the result is empty. With it, read_shape takes the pulse and timing values, then
 * read_board the window, noise and board values, holding the window against the sample count.
 */
#include "digitizer/model/KLWaveformSettings.hh"

#include <string>
#include <string_view>

#include "digitizer/model/ReadoutKey.hh"
#include "framework/library/JsonMember.hh"

namespace NEBU {

namespace {

using Type = DatacardsKey::Type;
using Range = DatacardsKey::Range;

// A record deeper than the board's memory holds for a channel makes no sense.
constexpr int kDeepest = 4096;

constexpr DatacardsKey kSamples =
    DatacardsKey::optional_key(
        "V1724_Samples", Type::kInteger, Range::between(1, kDeepest), "samples",
        "switches the sampled readout on: each channel with hits is a record of this many samples "
        "of its pulses, pedestal and noise, each rounded and held in the ADC range")
        .needing("KLfibreLightSpeed");

// Every key built here names kSamples as its need, so kSamples has to be defined above.
constexpr DatacardsKey waveform_key(std::string_view name, Type type, Range range,
                                    std::string_view unit, std::string_view doc) {
  return DatacardsKey::optional_key(name, type, range, unit, doc).needing(kSamples.name);
}

constexpr DatacardsKey kSamplingPeriod =
    waveform_key("V1724_Sampling_Period", Type::kReal, Range::above(0), "ns",
                 "width of a sample's bin (default 10)");
constexpr DatacardsKey kFirstSampleTime =
    waveform_key("V1724_First_Sample_Time", Type::kReal, Range::any(), "ns",
                 "where the bin of sample 0 begins (default 0)");
constexpr DatacardsKey kRiseTime =
    waveform_key("KLpulseRiseTime", Type::kReal, Range::above(0), "ns",
                 "rise time constant of the single photoelectron's pulse (default 2)");
// No order against the rise time is required: KLWaveformPulse sorts its constants and keeps them
// apart, so swapping the two gives the same pulse.
constexpr DatacardsKey kFallTime =
    waveform_key("KLpulseFallTime", Type::kReal, Range::above(0), "ns",
                 "fall time constant of the single photoelectron's pulse (default 12)");
constexpr DatacardsKey kDecayTime =
    waveform_key("KLscintillatorDecayTime", Type::kReal, Range::above(0), "ns",
                 "decay time of the scintillator's light, folded into the pulse (default: "
                 "prompt light)");
constexpr DatacardsKey kTransitTimeSpread =
    waveform_key("KLpmtTransitTimeSpread", Type::kReal, Range::at_least(0), "ns",
                 "Gaussian spread of the arrival of a hit's pulse, one draw per hit and PMT "
                 "(default 0)");
// This range bounds the index by the deepest record allowed; read_board holds it against the
// actual number of samples.
constexpr DatacardsKey kIntegrationStart =
    waveform_key("V1724_Integration_Start", Type::kInteger, Range::between(0, kDeepest - 1),
                 "samples", "first sample of the integration window (default 0)");
constexpr DatacardsKey kIntegrationLength =
    waveform_key("V1724_Integration_Length", Type::kInteger, Range::between(1, kDeepest), "samples",
                 "samples in the integration window, which ends inside the record (default: "
                 "to the end of the record)");
// Up to 100 the peak itself reaches the level, which is what ends the search in
// KLWaveformReadout::cfd_time.
constexpr DatacardsKey kCfdPercent =
    waveform_key("V1724_CFD_Percent", Type::kInteger, Range::between(1, 100), "% of the peak",
                 "the digit's `time` is where the samples of the window first reach this "
                 "percentage of their peak (default 50)");
constexpr DatacardsKey kCommonNoiseSigma =
    waveform_key("V1724_Common_Noise_Sigma", Type::kReal, Range::at_least(0), "ADC counts",
                 "Gaussian noise per sample shared by the channels of one board (default 0)");
// At least 1, because the readout divides by it: at 8, channels 0 to 7 are board 0 and channel 8
// begins board 1.
constexpr DatacardsKey kChannelsPerBoard =
    waveform_key("V1724_Channels_Per_Board", Type::kInteger, Range::between(1, kDeepest),
                 "channels", "channels of one board, in channel order (default 8)");
constexpr DatacardsKey kWriteSamples =
    waveform_key("KLwriteSamples", Type::kBoolean, Range::any(), "",
                 "each digit carries its record, `\"samples\": [raw counts]`");

// Both the check for keys given without kSamples and keys() run over this list, so a new dependent
// key has to be added here as well as read below.
constexpr DatacardsKey kDependentKeys[] = {
    kSamplingPeriod, kFirstSampleTime,   kRiseTime,         kFallTime,
    kDecayTime,      kTransitTimeSpread, kIntegrationStart, kIntegrationLength,
    kCfdPercent,     kCommonNoiseSigma,  kChannelsPerBoard, kWriteSamples};

// Leaves `value` as it was when the key is absent, so the member initialisers of
// KLWaveformSettings are the defaults that apply; the doc strings above repeat them by hand.
void read_real(const Json::Value& configuration, const DatacardsKey& key, double& value) {
  const ReadoutKey read(configuration, key);
  if (read.present()) value = read.real();
}

void read_integer(const Json::Value& configuration, const DatacardsKey& key, int& value) {
  const ReadoutKey read(configuration, key);
  if (read.present()) value = read.integer();
}

void read_shape(const Json::Value& configuration, KLWaveformSettings& settings) {
  read_real(configuration, kSamplingPeriod, settings.sampling_period);
  read_real(configuration, kFirstSampleTime, settings.first_sample_time);
  read_real(configuration, kRiseTime, settings.rise_time);
  read_real(configuration, kFallTime, settings.fall_time);
  // Stays empty when absent, rather than 0, so that the pulse is built from two time constants
  // instead of three.
  const ReadoutKey decay(configuration, kDecayTime);
  if (decay.present()) settings.decay_time = decay.real();
  read_real(configuration, kTransitTimeSpread, settings.transit_time_spread);
}

// Needs settings.samples to be set already, since the window is measured against it.
void read_board(const Json::Value& configuration, KLWaveformSettings& settings) {
  read_integer(configuration, kIntegrationStart, settings.integration_start);
  // By default the window runs to the end of the record: 100 samples with start 20 give 80. A
  // start of 100 gives 0 and fails below. Without the key the start is 0 and the length at least
  // 1, so the failure can only concern a start that was given.
  settings.integration_length = settings.samples - settings.integration_start;
  const ReadoutKey start(configuration, kIntegrationStart);
  if (settings.integration_length <= 0)
    start.fail("below " + std::string(kSamples.name) + " (" + std::to_string(settings.samples) +
               ")");
  const ReadoutKey length(configuration, kIntegrationLength);
  if (length.present()) {
    settings.integration_length = length.integer();
    // The window may end exactly with the record: from start 20, a length of 80 fits 100 samples
    // and 81 fails. This keeps the loops of KLWaveformReadout::read_record inside the samples.
    if (settings.integration_start + settings.integration_length > settings.samples)
      length.fail("a window that ends inside the record of " + std::to_string(settings.samples) +
                  " samples");
  }
  int percent = 50;
  read_integer(configuration, kCfdPercent, percent);
  // Divided in floating point, since 50 / 100 in integers would be 0.
  settings.cfd_fraction = percent / 100.0;
  read_real(configuration, kCommonNoiseSigma, settings.common_noise_sigma);
  read_integer(configuration, kChannelsPerBoard, settings.channels_per_board);
  const ReadoutKey write_samples(configuration, kWriteSamples);
  if (write_samples.present()) settings.write_samples = write_samples.boolean();
}

}  // namespace

std::optional<KLWaveformSettings> KLWaveformSettings::read(const Json::Value& configuration) {
  const ReadoutKey samples(configuration, kSamples);
  if (!samples.present()) {
    // A dependent key on its own would change nothing, so it is refused rather than silently
    // ignored.
    for (const DatacardsKey& key : kDependentKeys) {
      const ReadoutKey dependent(configuration, key);
      if (dependent.present()) dependent.fail("usable without " + std::string(kSamples.name));
    }
    return std::nullopt;
  }
  KLWaveformSettings settings;
  settings.samples = samples.integer();
  // The pulse starts when the light arrives, which only the light speed gives.
  if (!find_member(configuration, kSamples.needs))
    samples.fail("usable without " + std::string(kSamples.needs));
  read_shape(configuration, settings);
  read_board(configuration, settings);
  return settings;
}

// Built from the same constants that read uses, kSamples first, so the listed ranges are those
// enforced.
DatacardsKeys KLWaveformSettings::keys() {
  DatacardsKeys keys{kSamples};
  keys.insert(keys.end(), std::begin(kDependentKeys), std::end(kDependentKeys));
  return keys;
}

}  // namespace NEBU
