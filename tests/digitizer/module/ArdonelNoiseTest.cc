// The pedestal and the electronics noise: the noise is drawn for every readout
// channel of the geometry in every event, after the model's draws, and can
// make digits of channels without hits; the pedestal decides where the ADC
// range cuts.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <CLHEP/Random/RandGauss.h>
#include <gtest/gtest.h>

#include "tests/digitizer/ArdonelTestSupport.hh"

namespace NEBU {
namespace test {
namespace {

Json::Value board_configuration(double noise_sigma, int threshold) {
  Json::Value configuration = ModelConstants().configuration();
  configuration["KLadcConversionFactor"] = 50.;
  configuration["Do_V1724_Zero_Suppression"] = true;
  configuration["V1724_Zero_Suppression_Threshold"] = threshold;
  configuration["V1724_Noise_Sigma"] = noise_sigma;
  return configuration;
}

TEST(ArdonelNoise, ThePedestalDecidesWhereTheRangeCuts) {
  const struct {
    const char* name;
    bool ranged;
    int npe;
    bool written;
    int charge;
    int saturated;
  } cases[] = {
      {"a signal well inside", true, 50, true, 50, 0},
      {"the raw count at the top", true, 900, true, 900, 0},
      {"one beyond: the top less the pedestal", true, 901, true, 900, 1},
      {"far beyond", true, 100000, true, 900, 1},
      {"below the baseline, within it", true, -100, false, 0, 0},
      {"below zero, held there", true, -150, false, 0, 0},
      {"without a range the pedestal changes nothing", false, 5000, true, 5000, 0},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    Json::Value configuration = ModelConstants().configuration();
    configuration["V1724_Pedestal"] = 100;
    if (test_case.ranged) configuration["V1724_ADC_Range_Max"] = 1000;
    BornArdonel born(stacked_cells(1), configuration);
    const Json::Value kl = born.module.fill_kl_evt(0, {readout_record(0, 1, test_case.npe, "k")});
    if (!test_case.written) {
      EXPECT_EQ(kl, Json::Value(Json::arrayValue));
      continue;
    }
    Json::Value expected = assembled_digit(test_case.charge, "k", 0, 1, 0);
    if (test_case.ranged) expected["saturated"] = test_case.saturated;
    EXPECT_EQ(kl, json_array({expected}));
  }
}

struct Hit {
  int cell;
  double energy;
  double x;
};

// The digits of one event as the board makes them, the model's draws and
// then the noise of every channel taken from the default engine in the
// documented order: the constants of board_configuration, with a pedestal of
// 100 and a range of 1000.
Json::Value expected_event(const std::vector<Hit>& hits, int cells, double noise_sigma,
                           int threshold, int event_number) {
  const ModelConstants constants;
  std::vector<std::pair<int, int>> channels;
  std::map<std::pair<int, int>, int> sums;
  for (const Hit& hit : hits)
    for (int pmt = 0; pmt < 2; ++pmt) {
      const double distance = pmt == 0 ? hit.x + 500. : 500. - hit.x;
      const int npe = expected_count(constants, distance, hit.energy);
      if (!sums.count({hit.cell, pmt})) channels.emplace_back(hit.cell, pmt);
      sums[{hit.cell, pmt}] += npe;
    }
  std::map<std::pair<int, int>, double> noise;
  for (int cell = 0; cell < cells; ++cell)
    for (int pmt = 0; pmt < 2; ++pmt) noise[{cell, pmt}] = noise_sigma * CLHEP::RandGauss::shoot();
  for (int cell = 0; cell < cells; ++cell)
    for (int pmt = 0; pmt < 2; ++pmt)
      if (!sums.count({cell, pmt})) channels.emplace_back(cell, pmt);

  Json::Value kl(Json::arrayValue);
  for (const auto& channel : channels) {
    const double signal = sums.count(channel) ? sums[channel] / 50. : 0.;
    const auto raw = static_cast<long long>(std::floor(100. + (signal + noise[channel]) + 0.5));
    const long long charge = std::clamp(raw, 0LL, 1000LL) - 100;
    if (charge <= threshold) continue;
    const std::string key = "KLChannelKey " + std::to_string(channel.first) + " " +
                            std::to_string(channel.second) + " kl";
    Json::Value digit =
        assembled_digit(static_cast<int>(charge), key, channel.first, channel.second, event_number);
    digit["saturated"] = raw > 1000 ? 1 : 0;
    kl.append(digit);
  }
  return kl;
}

Json::Value hit_list(const std::vector<Hit>& hits) {
  Json::Value list(Json::arrayValue);
  for (const Hit& hit : hits)
    list.append(kl_hit(hit.cell, hit.energy, CLHEP::Hep3Vector(hit.x, 30. * hit.cell, 0.)));
  return list;
}

TEST(ArdonelNoise, NoiseFollowsTheModelsDrawsForEveryChannelAndMakesDigitsOfItsOwn) {
  const int cells = 4;
  const double noise_sigma = 3.;
  const int threshold = 2;
  Json::Value configuration = board_configuration(noise_sigma, threshold);
  configuration["V1724_Pedestal"] = 100;
  configuration["V1724_ADC_Range_Max"] = 1000;
  BornArdonel born(stacked_cells(cells), configuration);
  const std::vector<std::vector<Hit>> events = {
      {{2, 3., -100.}, {0, 5., 250.}, {2, 1., 300.}}, {}, {{3, 2., 0.}}, {{1, 100., -480.}}};
  std::vector<Json::Value> hit_lists;
  hit_lists.reserve(events.size());
  for (const auto& hits : events)
    hit_lists.push_back(hits.empty() ? Json::Value() : hit_list(hits));
  Json::Value document = spill(hit_lists);
  seed_engine(23);
  born.module._process(&document);

  seed_engine(23);
  int noise_digits = 0, saturated = 0;
  for (std::size_t event = 0; event < events.size(); ++event) {
    SCOPED_TRACE("event " + std::to_string(event));
    const Json::Value expected =
        expected_event(events[event], cells, noise_sigma, threshold, static_cast<int>(event));
    const Json::ArrayIndex index = static_cast<Json::ArrayIndex>(event);
    EXPECT_EQ(document["recon_events"][index]["kl_event"]["kl_digits"]["kl"], expected);
    for (const Json::Value& digit : expected) saturated += digit["saturated"].asInt();
    std::set<int> hit_cells;
    for (const Hit& hit : events[event]) hit_cells.insert(hit.cell);
    for (const Json::Value& digit : expected)
      noise_digits += !hit_cells.count(digit["cell"].asInt());
  }
  // The fixture shows what it is meant to: digits of noise alone, and a
  // saturated one.
  EXPECT_GT(noise_digits, 0);
  EXPECT_GT(saturated, 0);
}

// The written noise of a channel: its charge in many events, its mean and
// width, and how often it lands on each count.
struct WrittenNoise {
  double mean;
  double width;
  double at_zero;
};

// A noise n of width sigma, rounded as one count with the baseline and the
// signal, has mean 0 and the variance sigma^2 + 1/12 of the quantisation; it
// is 0 when |n| < 1/2. Cut to a whole count before the baseline, it would be
// 0 for |n| < 1, twice as often, and narrower. The tolerances are five
// standard errors of the estimates.
void expect_rounded_noise(const WrittenNoise& noise, double noise_sigma, double trials) {
  const double width = std::sqrt(noise_sigma * noise_sigma + 1. / 12.);
  EXPECT_NEAR(noise.mean, 0., 5. * width / std::sqrt(trials));
  EXPECT_NEAR(noise.width, width, 5. * width / std::sqrt(2. * trials));
  const double at_zero = std::erf(0.5 / noise_sigma / std::sqrt(2.));
  EXPECT_NEAR(noise.at_zero, at_zero, 5. * std::sqrt(at_zero * (1. - at_zero) / trials));
}

TEST(ArdonelNoise, TheWrittenNoiseIsTheNoiseRoundedWithTheBaseline) {
  const double noise_sigma = 4.;
  const int events = 20000;
  const struct {
    const char* name;
    int npe;
    bool ranged;
  } cases[] = {
      {"on a hit channel, without a range", 1000, false},
      {"on a hit channel, pedestal and range", 1000, true},
      {"noise alone, pedestal and range", 0, true},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    // A threshold far below 0 writes every channel, its noise whole.
    Json::Value configuration = board_configuration(noise_sigma, -1000);
    configuration["KLadcConversionFactor"] = 1.;
    if (test_case.ranged) {
      configuration["V1724_Pedestal"] = 100;
      configuration["V1724_ADC_Range_Max"] = 16383;
    }
    BornArdonel born(stacked_cells(1), configuration);
    seed_engine(5);
    double sum = 0., sum_of_squares = 0., at_zero = 0.;
    for (int event = 0; event < events; ++event) {
      const Json::Value kl = born.module.fill_kl_evt(0, {readout_record(0, 0, test_case.npe, "k")});
      ASSERT_EQ(kl.size(), 2u);
      ASSERT_EQ(kl[0]["pmt"].asInt(), 0);
      const double noise = kl[0]["charge_pm"].asDouble() - test_case.npe;
      sum += noise;
      sum_of_squares += noise * noise;
      at_zero += noise == 0.;
    }
    const double mean = sum / events;
    expect_rounded_noise({mean, std::sqrt(sum_of_squares / events - mean * mean), at_zero / events},
                         noise_sigma, events);
  }
}

TEST(ArdonelNoise, ChannelsWithoutHitsGiveDigitsAtTheRateOfTheGaussianTail) {
  const int cells = 8;
  const double noise_sigma = 4.;
  const int events = 5000;
  const struct { int threshold; } cases[] = {{3}, {7}, {11}};
  for (const auto& test_case : cases) {
    SCOPED_TRACE("threshold " + std::to_string(test_case.threshold));
    BornArdonel born(stacked_cells(cells), board_configuration(noise_sigma, test_case.threshold));
    seed_engine(41);
    long digits = 0;
    for (int event = 0; event < events; ++event) {
      const Json::Value kl = born.module.fill_kl_evt(event, {});
      for (const Json::Value& digit : kl)
        ASSERT_GT(digit["charge_pm"].asInt(), test_case.threshold);
      digits += kl.size();
    }
    // A channel is written when its rounded noise is above the threshold,
    // that is when n reaches threshold + 1/2: the tail of the Gaussian beyond
    // (threshold + 1/2) / sigma.
    const double tail = 0.5 * std::erfc((test_case.threshold + 0.5) / noise_sigma / std::sqrt(2.));
    const double trials = 2. * cells * events;
    const double expected = trials * tail;
    EXPECT_NEAR(digits, expected, 5. * std::sqrt(trials * tail * (1. - tail)) + 1.);
  }
}

TEST(ArdonelNoise, WithoutNoiseNoChannelIsReadOutThatHasNoHit) {
  Json::Value configuration = board_configuration(0., -5);
  configuration["V1724_ADC_Range_Max"] = 16383;
  BornArdonel born(stacked_cells(3), configuration);
  EXPECT_EQ(born.module.fill_kl_evt(0, {}), Json::Value(Json::arrayValue));
  const Json::Value kl = born.module.fill_kl_evt(0, {readout_record(1, 0, 0, "k")});
  ASSERT_EQ(kl.size(), 1u);
  EXPECT_EQ(kl[0]["cell"].asInt(), 1);
}

TEST(ArdonelNoise, WithNoiseARecordOffTheGeometryFails) {
  BornArdonel born(stacked_cells(2), board_configuration(2., 10));
  const struct {
    const char* name;
    int cell;
    int pmt;
    const char* message;
  } cases[] = {
      {"a cell the geometry lacks", 5, 0, "Cell 5, PMT 0 is no readout channel of the geometry"},
      {"a third PMT", 1, 2, "Cell 1, PMT 2 is no readout channel of the geometry"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    EXPECT_TRUE(throws_exception(
        [&] {
          born.module.fill_kl_evt(0, {readout_record(test_case.cell, test_case.pmt, 5, "k")});
        },
        test_case.message, "Ardonel::fill_kl_evt"));
  }
}

}  // namespace
}  // namespace test
}  // namespace NEBU
