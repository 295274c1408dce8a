// The sampled readout: the pulse against its shape, the clipping of each
// sample, the constant-fraction time, zero suppression on the samples, the
// boards' common noise and the timing resolution against the amplitude.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/digitizer/ArdonelTestSupport.hh"

namespace NEBU {
namespace test {
namespace {

constexpr int kSamples = 20;
constexpr double kPeriod = 10.;
constexpr double kFirst = -20.;
constexpr int kPedestal = 100;
constexpr double kRise = 2.;
constexpr double kFall = 12.;

struct Shape {
  std::optional<double> decay;
  int window_start = 0;
  int window_length = kSamples;
  int cfd_percent = 50;
};

Json::Value waveform_configuration(const Shape& shape) {
  Json::Value configuration = ModelConstants().configuration();
  configuration["KLfibreLightSpeed"] = 170.;
  configuration["V1724_Pedestal"] = kPedestal;
  configuration["V1724_Samples"] = kSamples;
  configuration["V1724_Sampling_Period"] = kPeriod;
  configuration["V1724_First_Sample_Time"] = kFirst;
  configuration["KLpulseRiseTime"] = kRise;
  configuration["KLpulseFallTime"] = kFall;
  if (shape.decay) configuration["KLscintillatorDecayTime"] = *shape.decay;
  configuration["V1724_Integration_Start"] = shape.window_start;
  configuration["V1724_Integration_Length"] = shape.window_length;
  configuration["V1724_CFD_Percent"] = shape.cfd_percent;
  configuration["KLwriteSamples"] = true;
  return configuration;
}

Json::Value pulse_record(int cell, int pmt, int npe, double arrival) {
  Json::Value record = readout_record(cell, pmt, npe, "k");
  record["arrival_time"] = arrival;
  return record;
}

// The single photoelectron's pulse of unit area, t ns after its start.
double single_photoelectron(double t) {
  return t < 0. ? 0. : (std::exp(-t / kFall) - std::exp(-t / kRise)) / (kFall - kRise);
}

// The fraction of a pulse arriving at `arrival` in each bin, integrated
// numerically: the scintillator's decay folded in by stepping
// g' = (s - g) / decay, which the convolution with a normalised exponential
// obeys, not by the closed form the digitizer uses.
std::vector<double> expected_fractions(const std::optional<double>& decay, double arrival) {
  constexpr int kSteps = 20000;
  std::vector<double> fractions(kSamples, 0.);
  double folded = 0.;
  const auto slope = [&](double t, double g) { return (single_photoelectron(t) - g) / *decay; };
  // Up to the first bin, for a pulse that starts before it.
  if (decay && arrival < kFirst) {
    const double step = (kFirst - arrival) / kSteps;
    double t = 0.;
    for (int i = 0; i < kSteps; ++i, t += step) {
      const double k1 = slope(t, folded);
      const double k2 = slope(t + step / 2, folded + step / 2 * k1);
      const double k3 = slope(t + step / 2, folded + step / 2 * k2);
      const double k4 = slope(t + step, folded + step * k3);
      folded += step / 6 * (k1 + 2 * k2 + 2 * k3 + k4);
    }
  }
  for (int bin = 0; bin < kSamples; ++bin) {
    const double begin = std::max(kFirst + bin * kPeriod, arrival) - arrival;
    const double end = kFirst + (bin + 1) * kPeriod - arrival;
    if (end <= 0.) continue;
    const double step = (end - begin) / kSteps;
    double t = begin;
    double value = decay ? folded : single_photoelectron(t);
    for (int i = 0; i < kSteps; ++i, t += step) {
      double next;
      if (decay) {
        const double k1 = slope(t, folded);
        const double k2 = slope(t + step / 2, folded + step / 2 * k1);
        const double k3 = slope(t + step / 2, folded + step / 2 * k2);
        const double k4 = slope(t + step, folded + step * k3);
        folded += step / 6 * (k1 + 2 * k2 + 2 * k3 + k4);
        next = folded;
      } else {
        next = single_photoelectron(t + step);
      }
      fractions[bin] += step * (value + next) / 2;
      value = next;
    }
  }
  return fractions;
}

std::vector<int> samples_of(const Json::Value& digit) {
  std::vector<int> samples;
  for (const Json::Value& sample : digit["samples"]) samples.push_back(sample.asInt());
  return samples;
}

// The constant-fraction time as the README defines it, from the samples.
double cfd_time(const std::vector<int>& samples, const Shape& shape) {
  const int begin = shape.window_start;
  const int end = begin + shape.window_length;
  int peak = samples[begin] - kPedestal;
  for (int k = begin; k < end; ++k) peak = std::max(peak, samples[k] - kPedestal);
  const double level = shape.cfd_percent / 100. * peak;
  int k = begin;
  while (samples[k] - kPedestal < level) ++k;
  if (k == begin) return kFirst + (k + 0.5) * kPeriod;
  const double before = samples[k - 1] - kPedestal;
  const double after = samples[k] - kPedestal;
  return kFirst + (k - 0.5) * kPeriod + kPeriod * (level - before) / (after - before);
}

TEST(ArdonelWaveform, BirthRefusesAWaveformItCannotSample) {
  const struct {
    const char* name;
    std::vector<std::pair<const char*, Json::Value>> changes;  // null removes
    const char* message;
  } cases[] = {
      {"no light speed",
       {{"KLfibreLightSpeed", Json::Value()}},
       "V1724_Samples in config is 20, not usable without KLfibreLightSpeed"},
      {"a shape key without samples",
       {{"V1724_Samples", Json::Value()}},
       "V1724_Sampling_Period in config is 10.0, not usable without V1724_Samples"},
      {"a window that starts past the record",
       {{"V1724_Integration_Start", 20}},
       "V1724_Integration_Start in config is 20, not below V1724_Samples (20)"},
      {"a window that ends past the record",
       {{"V1724_Integration_Start", 5}, {"V1724_Integration_Length", 16}},
       "V1724_Integration_Length in config is 16, not a window that ends inside the record of "
       "20 samples"},
      {"a fraction of none of the peak",
       {{"V1724_CFD_Percent", 0}},
       "V1724_CFD_Percent in config is 0, not an integer from 1 to 100"},
  };
  const Json::Value good = waveform_configuration(Shape());
  BornArdonel born({kl_cell(0, CLHEP::Hep3Vector())}, good);
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    Json::Value configuration = good;
    for (const auto& [key, value] : test_case.changes) {
      if (value.isNull()) {
        configuration.removeMember(key);
      } else {
        configuration[key] = value;
      }
    }
    EXPECT_TRUE(throws_exception([&] { born.module.birth(born.datacards(configuration)); },
                                 test_case.message, "Ardonel::_birth"));
  }
}

// Equal time constants would make the closed form 0/0: they are pulled
// apart by 1e-4, and the pulse is their limit's, integrated numerically,
// to some 1e-4 times the time over the constant.
TEST(ArdonelWaveform, EqualTimeConstantsGiveThePulseOfTheirLimit) {
  Shape shape;
  shape.decay = kFall;
  const double arrival = 23.7;
  const int amplitude = 1000000;
  BornArdonel born({kl_cell(0, CLHEP::Hep3Vector())}, waveform_configuration(shape));
  const Json::Value kl = born.module.fill_kl_evt(0, {pulse_record(0, 0, amplitude, arrival)});
  ASSERT_EQ(kl.size(), 1u);
  const std::vector<int> samples = samples_of(kl[0]);
  const std::vector<double> fractions = expected_fractions(kFall, arrival);
  for (int k = 0; k < kSamples; ++k) {
    const double expected = kPedestal + amplitude * fractions[k];
    EXPECT_NEAR(samples[k], expected, 0.5 + 2e-3 * expected) << "sample " << k;
  }
}

TEST(ArdonelWaveform, ANoiselessRecordIsThePulsesIntegratedOverEachBin) {
  const struct {
    const char* name;
    std::optional<double> decay;
    std::vector<std::pair<int, double>> pulses;  // amplitude, arrival
  } cases[] = {
      {"prompt light, inside a bin", std::nullopt, {{1000000, 23.7}}},
      {"scintillator decay, inside a bin", 2.4, {{1000000, 23.7}}},
      {"slow decay, on a bin edge", 30., {{1000000, 10.}}},
      {"started before the first bin", 2.4, {{1000000, -27.5}}},
      {"two hits add up", 2.4, {{600000, 4.2}, {900000, 61.9}}},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    Shape shape;
    shape.decay = test_case.decay;
    BornArdonel born({kl_cell(0, CLHEP::Hep3Vector())}, waveform_configuration(shape));
    std::vector<Json::Value> records;
    std::vector<double> expected(kSamples, kPedestal);
    for (const auto& [amplitude, arrival] : test_case.pulses) {
      records.push_back(pulse_record(0, 1, amplitude, arrival));
      const std::vector<double> fractions = expected_fractions(test_case.decay, arrival);
      for (int k = 0; k < kSamples; ++k) expected[k] += amplitude * fractions[k];
    }
    const Json::Value kl = born.module.fill_kl_evt(0, records);
    ASSERT_EQ(kl.size(), 1u);
    const std::vector<int> samples = samples_of(kl[0]);
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(kSamples));
    long long charge = 0;
    for (int k = 0; k < kSamples; ++k) {
      // Rounding, and the numerical integration's error.
      EXPECT_NEAR(samples[k], expected[k], 0.5 + 1e-6 * expected[k]) << "sample " << k;
      charge += samples[k] - kPedestal;
    }
    EXPECT_EQ(kl[0]["charge_pm"].asLargestInt(), charge);
    EXPECT_FALSE(kl[0].isMember("saturated"));
  }
}

TEST(ArdonelWaveform, EachSampleIsHeldInTheRangeOnItsOwn) {
  const int range = 16383;
  const double arrival = 3.3;
  const std::vector<double> fractions = expected_fractions(2.4, arrival);
  const double peak_fraction = *std::max_element(fractions.begin(), fractions.end());
  // The pulse whose peak sample just reaches the top of the range.
  const double onset = (range - kPedestal) / peak_fraction;
  const struct {
    const char* name;
    double amplitude;
  } cases[] = {
      {"below the onset", 0.98 * onset},
      {"the peak held", 1.2 * onset},
      {"several samples held", 4. * onset},
  };
  long long previous_charge = 0;
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    Shape shape;
    shape.decay = 2.4;
    Json::Value configuration = waveform_configuration(shape);
    configuration["V1724_ADC_Range_Max"] = range;
    BornArdonel born({kl_cell(0, CLHEP::Hep3Vector())}, configuration);
    const auto amplitude = static_cast<int>(test_case.amplitude);
    const Json::Value kl = born.module.fill_kl_evt(0, {pulse_record(0, 0, amplitude, arrival)});
    ASSERT_EQ(kl.size(), 1u);
    const std::vector<int> samples = samples_of(kl[0]);
    long long charge = 0;
    int clipped = 0;
    int expected_clipped = 0;
    for (int k = 0; k < kSamples; ++k) {
      const double unclipped = kPedestal + amplitude * fractions[k];
      EXPECT_NEAR(samples[k], std::min<double>(unclipped, range), 0.5 + 1e-6 * unclipped)
          << "sample " << k;
      clipped += samples[k] == range;
      expected_clipped += unclipped >= range + 0.5;
      charge += samples[k] - kPedestal;
    }
    EXPECT_EQ(clipped, expected_clipped);
    EXPECT_EQ(kl[0]["saturated"].asInt(), clipped > 0 ? 1 : 0);
    EXPECT_EQ(kl[0]["charge_pm"].asLargestInt(), charge);
    // Saturation is gradual: the charge still grows, beyond the range too.
    EXPECT_GT(charge, previous_charge);
    if (clipped) {
      EXPECT_LT(charge, amplitude);
    }
    previous_charge = charge;
  }
  // The largest pulse holds more than one sample, and gives more charge
  // than the unsampled readout's range could.
  EXPECT_GT(previous_charge, 2 * (range - kPedestal));
}

TEST(ArdonelWaveform, TheTimeIsWhereTheSamplesCrossTheFractionOfTheirPeak) {
  const struct {
    const char* name;
    double arrival;
    int cfd_percent;
    int window_start;
  } cases[] = {
      {"half the peak", 23.7, 50, 0},        {"a third, another phase", 28.1, 30, 0},
      {"the peak itself", 23.7, 100, 0},     {"from the window's first sample", 23.7, 10, 5},
      {"early in the record", -12.4, 50, 0},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    Shape shape;
    shape.decay = 2.4;
    shape.cfd_percent = test_case.cfd_percent;
    shape.window_start = test_case.window_start;
    shape.window_length = kSamples - test_case.window_start;
    BornArdonel born({kl_cell(0, CLHEP::Hep3Vector())}, waveform_configuration(shape));
    double times[2];
    for (int shift = 0; shift < 2; ++shift) {
      const Json::Value kl = born.module.fill_kl_evt(
          0, {pulse_record(0, 0, 1000000, test_case.arrival + shift * kPeriod)});
      ASSERT_EQ(kl.size(), 1u);
      EXPECT_DOUBLE_EQ(kl[0]["time"].asDouble(), cfd_time(samples_of(kl[0]), shape));
      times[shift] = kl[0]["time"].asDouble();
    }
    // A pulse one bin later gives the same samples one bin later.
    if (test_case.window_start == 0) {
      EXPECT_NEAR(times[1] - times[0], kPeriod, 1e-9);
    }
  }
}

TEST(ArdonelWaveform, ADigitNeedsASampleOfTheWindowAboveThePedestalAndTheThreshold) {
  const double arrival = 23.7;
  const std::vector<double> fractions = expected_fractions(2.4, arrival);
  const int peak_sample =
      static_cast<int>(std::max_element(fractions.begin(), fractions.end()) - fractions.begin());
  const double peak_fraction = fractions[peak_sample];
  const int threshold = 12;
  const struct {
    const char* name;
    // Above the pedestal, before rounding, at most: the amplitude is the
    // whole count below it.
    double peak;
    int window_length;
    bool written;
  } cases[] = {
      {"rounds onto the threshold", threshold + 0.45, kSamples, false},
      {"rounds one above it", threshold + 0.95, kSamples, true},
      {"large, but after the window", 1000., peak_sample - 1, false},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    Shape shape;
    shape.decay = 2.4;
    shape.window_length = test_case.window_length;
    Json::Value configuration = waveform_configuration(shape);
    configuration["Do_V1724_Zero_Suppression"] = true;
    configuration["V1724_Zero_Suppression_Threshold"] = threshold;
    BornArdonel born({kl_cell(0, CLHEP::Hep3Vector())}, configuration);
    const auto amplitude = static_cast<int>(std::floor(test_case.peak / peak_fraction));
    const Json::Value kl = born.module.fill_kl_evt(0, {pulse_record(0, 0, amplitude, arrival)});
    EXPECT_EQ(kl.size(), test_case.written ? 1u : 0u);
  }
}

TEST(ArdonelWaveform, TheChannelsOfOneBoardShareItsCommonNoise) {
  const struct {
    const char* name;
    int other_cell;
    bool same_board;
  } cases[] = {{"the other PMT of the cell", 0, true},
               {"channel 7, the board's last", 3, true},
               {"channel 8, on the next board", 4, false}};
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    Shape shape;
    Json::Value configuration = waveform_configuration(shape);
    configuration["V1724_Common_Noise_Sigma"] = 3.;
    configuration["V1724_Channels_Per_Board"] = 8;
    BornArdonel born(stacked_cells(6), configuration);
    seed_engine(5);
    const Json::Value kl = born.module.fill_kl_evt(
        0, {pulse_record(0, 0, 5000, 20.), pulse_record(test_case.other_cell, 1, 5000, 20.)});
    ASSERT_EQ(kl.size(), 2u);
    const std::vector<int> one = samples_of(kl[0]);
    const std::vector<int> other = samples_of(kl[1]);
    EXPECT_EQ(one == other, test_case.same_board);
    // Before the pulses (20 ns) the samples are the pedestal and the noise.
    EXPECT_FALSE(std::all_of(one.begin(), one.begin() + 4, [](int s) { return s == kPedestal; }));
  }
}

TEST(ArdonelWaveform, SaturationSetsInWhereThePeakSampleReachesTheRange) {
  // Deposits in the middle of a cell: the light reaches PMT 0 at a fixed
  // phase of the samples, so the pulse's peak sample is a fixed fraction of
  // its area, and the mean area per MeV is the model's.
  const int range = 16383;
  const double light_speed = 170.;
  const double arrival = 12.5 + 500. / light_speed;
  const std::vector<double> fractions = expected_fractions(2.4, arrival);
  const double peak_fraction = *std::max_element(fractions.begin(), fractions.end());
  const ModelConstants constants;
  const double counts_per_mev = constants.light_collection_eff *
                                expected_attenuation(constants, 500.) * constants.light_guide_eff *
                                constants.quantum_eff * constants.pmt_gain /
                                constants.conversion_factor;
  const double onset = (range - kPedestal) / (peak_fraction * counts_per_mev);
  // The yield spreads the area by some 11% here (photoelectron statistics
  // and the gain): three spreads either side, and half at the onset.
  const struct {
    double deposit;
    double least_saturated;
    double most_saturated;
  } cases[] = {{0.7 * onset, 0., 0.02}, {onset, 0.35, 0.65}, {1.4 * onset, 0.98, 1.}};
  Shape shape;
  shape.decay = 2.4;
  Json::Value configuration = waveform_configuration(shape);
  configuration["V1724_ADC_Range_Max"] = range;
  configuration["KLwriteSamples"] = false;
  BornArdonel born({kl_cell(0, CLHEP::Hep3Vector())}, configuration);
  seed_engine(23);
  for (const auto& test_case : cases) {
    SCOPED_TRACE("deposit " + std::to_string(test_case.deposit) + " MeV");
    const int events = 200;
    Json::Value document = spill(std::vector<Json::Value>(
        events, json_array({kl_hit(0, test_case.deposit, CLHEP::Hep3Vector())})));
    born.module._process(&document);
    int saturated = 0;
    for (const Json::Value& event : document["recon_events"])
      for (const Json::Value& digit : event["kl_event"]["kl_digits"]["kl"])
        saturated += digit["pmt"].asInt() == 0 && digit["saturated"].asInt() == 1;
    EXPECT_GE(saturated, test_case.least_saturated * events);
    EXPECT_LE(saturated, test_case.most_saturated * events);
  }
}

// The spreads of the digit's time at each amplitude, `kEvents` events each.
constexpr int kEvents = 4000;
constexpr int kAmplitudes[] = {200, 800, 3200, 12800};

std::vector<double> time_spreads(double noise, double transit_spread) {
  Shape shape;
  shape.decay = 2.4;
  Json::Value configuration = waveform_configuration(shape);
  configuration["KLwriteSamples"] = false;
  if (noise > 0.) configuration["V1724_Noise_Sigma"] = noise;
  if (transit_spread > 0.) configuration["KLpmtTransitTimeSpread"] = transit_spread;
  BornArdonel born({kl_cell(0, CLHEP::Hep3Vector())}, configuration);
  std::vector<double> spreads;
  for (const int amplitude : kAmplitudes) {
    double sum = 0.;
    double squares = 0.;
    for (int event = 0; event < kEvents; ++event) {
      const Json::Value kl = born.module.fill_kl_evt(0, {pulse_record(0, 0, amplitude, 23.7)});
      const double time = kl[0]["time"].asDouble();
      sum += time;
      squares += time * time;
    }
    const double mean = sum / kEvents;
    spreads.push_back(std::sqrt((squares / kEvents - mean * mean) * kEvents / (kEvents - 1)));
  }
  return spreads;
}

TEST(ArdonelWaveform, TheTimingResolutionFallsAsTheAmplitudeGrows) {
  seed_engine(17);
  // White noise alone: the jitter is the noise over the pulse's slope,
  // k / A. The transit-time spread alone: a floor a, the same at every
  // amplitude. Both: sigma^2 = a^2 + (k / A)^2.
  const std::vector<double> noise_only = time_spreads(4., 0.);
  const std::vector<double> transit_only = time_spreads(0., 0.1);
  const std::vector<double> both = time_spreads(4., 0.1);
  // Five standard errors of a ratio of two measured spreads.
  const double tolerance = 5. * std::sqrt(2.) / std::sqrt(2. * (kEvents - 1));
  for (std::size_t i = 0; i < std::size(kAmplitudes); ++i) {
    SCOPED_TRACE("amplitude " + std::to_string(kAmplitudes[i]));
    EXPECT_NEAR(noise_only[i] * kAmplitudes[i] / (noise_only[0] * kAmplitudes[0]), 1., tolerance);
    EXPECT_NEAR(transit_only[i] / transit_only[0], 1., tolerance);
    EXPECT_NEAR(both[i] / std::hypot(transit_only[i], noise_only[i]), 1., tolerance);
  }
  // The amplitudes span the range where the noise rules and where the
  // transit time does.
  EXPECT_GT(noise_only[0], 2. * transit_only[0]);
  EXPECT_LT(noise_only[2], 0.5 * transit_only[2]);
}

}  // namespace
}  // namespace test
}  // namespace NEBU
