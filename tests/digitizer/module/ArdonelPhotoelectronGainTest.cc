// The gain drawn per photoelectron: n photoelectrons amplify to a sum of n
// gains, drawn as one Gaussian in place of the gain per hit, so that the
// draws stay the same and the relative spread shrinks as 1 / sqrt(n).
#include <algorithm>
#include <cmath>
#include <string>

#include <CLHEP/Random/RandFlat.h>
#include <CLHEP/Random/RandGauss.h>
#include <CLHEP/Random/RandPoisson.h>
#include <gtest/gtest.h>

#include "tests/digitizer/ArdonelTestSupport.hh"

namespace NEBU {
namespace test {
namespace {

Json::Value per_photoelectron(const ModelConstants& constants, bool on) {
  Json::Value configuration = constants.configuration();
  configuration["KLpmtGainPerPhotoelectron"] = on;
  return configuration;
}

// The photoelectrons of a deposit, the model's first two draws.
long photoelectron_draws(const ModelConstants& constants, double distance, double energy) {
  const long photons = CLHEP::RandPoisson::shoot(energy / constants.conversion_factor);
  const double light = ((static_cast<double>(photons) * constants.light_collection_eff) *
                        expected_attenuation(constants, distance)) *
                       constants.light_guide_eff;
  return CLHEP::RandPoisson::shoot(std::floor(light + 0.5) * constants.quantum_eff);
}

TEST(ArdonelPhotoelectronGain, TheCountIsASumOfGainsFromTheSameThreeDraws) {
  const struct {
    const char* name;
    int gain;
    int sigma;
    double energy;
  } cases[] = {
      // Some thousand photoelectrons: the spread per hit is sqrt(n) wider.
      {"many photoelectrons", 100, 10, 60.},
      // n G + sigma sqrt(n) g lies below 0 for g < -G sqrt(n) / sigma.
      {"a few, held at 0 below it", 2, 40, 0.1},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    ModelConstants constants;
    constants.pmt_gain_written = constants.pmt_gain = test_case.gain;
    constants.pmt_sigma_gain_written = constants.pmt_sigma_gain = test_case.sigma;
    BornArdonel born({kl_cell(1, CLHEP::Hep3Vector())}, per_photoelectron(constants, true));
    int held = 0, unlike_per_hit = 0;
    for (long seed = 1; seed <= 200; ++seed) {
      seed_engine(seed);
      const int count = born.module.calculate_nphe_at_pmt(300., test_case.energy);
      const double next_after_model = CLHEP::RandFlat::shoot();
      seed_engine(seed);
      const long n = photoelectron_draws(constants, 300., test_case.energy);
      const double g = CLHEP::RandGauss::shoot();
      const double next_after_formula = CLHEP::RandFlat::shoot();
      const double sum = static_cast<double>(n) * test_case.gain +
                         test_case.sigma * std::sqrt(static_cast<double>(n)) * g;
      ASSERT_EQ(count, static_cast<int>(std::floor(std::max(0., sum)))) << "seed " << seed;
      ASSERT_EQ(next_after_model, next_after_formula) << "seed " << seed;
      held += sum < 0.;
      unlike_per_hit +=
          count != static_cast<int>(
                       std::floor(static_cast<double>(n) * (test_case.gain + test_case.sigma * g)));
    }
    EXPECT_GT(unlike_per_hit, 0);
    if (test_case.gain == 2) EXPECT_GT(held, 0);
  }
}

TEST(ArdonelPhotoelectronGain, HitsOfASpillAreAmplifiedAsTheModelAmplifies) {
  ModelConstants constants;
  constants.pmt_gain_written = constants.pmt_gain = 2;
  constants.pmt_sigma_gain_written = constants.pmt_sigma_gain = 40;
  Json::Value configuration = per_photoelectron(constants, true);
  configuration["KLtruthLinks"] = true;
  BornArdonel born({kl_cell(1, CLHEP::Hep3Vector())}, configuration);
  Json::Value hits(Json::arrayValue);
  for (int hit = 0; hit < 20; ++hit) hits.append(kl_hit(1, 0.5, CLHEP::Hep3Vector()));
  Json::Value document = spill({hits});
  seed_engine(3);
  born.module._process(&document);
  seed_engine(3);
  int expected[2] = {0, 0};
  for (int hit = 0; hit < 20; ++hit)
    for (int& sum : expected) sum += born.module.calculate_nphe_at_pmt(500., 0.5);
  const Json::Value& kl = document["recon_events"][0]["kl_event"]["kl_digits"]["kl"];
  ASSERT_EQ(kl.size(), 2u);
  for (Json::ArrayIndex pmt = 0; pmt < 2; ++pmt) {
    int sum = 0;
    for (const Json::Value& link : kl[pmt]["hits"]) sum += link["npe"].asInt();
    EXPECT_EQ(sum, expected[pmt]);
    EXPECT_EQ(kl[pmt]["charge_pm"].asInt(), expected[pmt]);
  }
}

// The relative spread of a hit's amplified count at a PMT. The
// photoelectrons n have a mean m and, spread by the photons' Poisson too, a
// variance m (1 + f), f the photoelectrons per photon. With a gain per hit
// of relative spread s, n G (1 + s g) has a relative variance of
// (1 + f) (1 + s^2) / m + s^2; with a gain per photoelectron,
// n G + s G sqrt(n) g has (1 + f + s^2) / m.
double expected_spread(double mean, double per_photon, double s, bool per_photoelectron) {
  if (per_photoelectron) return std::sqrt((1. + per_photon + s * s) / mean);
  return std::sqrt((1. + per_photon) * (1. + s * s) / mean + s * s);
}

TEST(ArdonelPhotoelectronGain, TheSpreadOfAHitsCountShrinksWithItsPhotoelectrons) {
  // The realistic PMT: a gain of 2000 with a spread of 200.
  ModelConstants constants;
  constants.pmt_gain_written = constants.pmt_gain = 2000;
  constants.pmt_sigma_gain_written = constants.pmt_sigma_gain = 200;
  const double s = 0.1;
  const double distance = 500.;
  const double per_photon = constants.light_collection_eff *
                            expected_attenuation(constants, distance) * constants.light_guide_eff *
                            constants.quantum_eff;
  const double per_mev = per_photon / constants.conversion_factor;
  const int trials = 20000;
  for (const double mean : {157., 370., 975.}) {
    for (const bool on : {false, true}) {
      SCOPED_TRACE("mean " + std::to_string(mean) + (on ? ", per photoelectron" : ", per hit"));
      BornArdonel born({kl_cell(1, CLHEP::Hep3Vector())}, per_photoelectron(constants, on));
      seed_engine(static_cast<long>(mean) + on);
      double sum = 0., sum_of_squares = 0.;
      for (int trial = 0; trial < trials; ++trial) {
        const double count = born.module.calculate_nphe_at_pmt(distance, mean / per_mev);
        sum += count;
        sum_of_squares += count * count;
      }
      const double average = sum / trials;
      const double spread = std::sqrt(sum_of_squares / trials - average * average) / average;
      EXPECT_NEAR(average / 2000., mean, 5. * spread * mean / std::sqrt(trials));
      // The standard error of a spread, about spread / sqrt(2 N).
      EXPECT_NEAR(spread, expected_spread(mean, per_photon, s, on),
                  5. * spread / std::sqrt(2. * trials));
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace NEBU
