// The photoelectron yield model: its arithmetic, its draws, and its failures.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <CLHEP/Random/RandFlat.h>
#include <CLHEP/Random/RandGauss.h>
#include <CLHEP/Random/RandPoisson.h>
#include <gtest/gtest.h>

#include "digitizer/model/KLConfigurationConstants.hh"
#include "digitizer/model/KLYieldModel.hh"
#include "tests/digitizer/ArdonelTestSupport.hh"

namespace NEBU {
namespace test {
namespace {

// Tests the yield computation behind calculate_nphe_at_pmt by replaying it. A test seeds the
// engine, runs the model, seeds again with the same number and runs an independent formula, then
// compares the counts. One further uniform number drawn after each run shows whether both consumed
// the same amount of randomness. Failures are checked for their exact message and for leaving the
// engine untouched, and very large counts for staying inside the int range. Because all draws come
// from one shared engine, seed_engine has to come directly before each run that is to be compared.
const char* const kLocation = "Ardonel::calculate_nphe_at_pmt";
constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr int kIntMin = std::numeric_limits<int>::min();

// The computation is handed its distance and energy directly, so one cell at the origin is
// geometry enough for every test here.
std::vector<Json::Value> one_cell() { return {kl_cell(1, CLHEP::Hep3Vector())}; }

// A way of computing the count that a case must tell apart from the model's.
enum class Variant { kHalvesToEven, kProductTruncated, kGainAsWritten };

// Repeats the computation with one step done wrongly, as chosen by the variant, and the other
// steps as in the formula. The caller must seed the engine first: the result is comparable only if
// the three draws start from the same state.
int variant_count(const ModelConstants& constants, double distance, double energy,
                  Variant variant) {
  const long photons = CLHEP::RandPoisson::shoot(energy / constants.conversion_factor);
  const double attenuation = expected_attenuation(constants, distance);
  // The grouping is deliberate. Regrouped floating-point products can differ in their last bit,
  // which is enough to move a value lying on a half to the other side.
  const double light =
      ((static_cast<double>(photons) * constants.light_collection_eff) * attenuation) *
      constants.light_guide_eff;
  // The two roundings part only at halves below an odd number: for 4.5, nearbyint gives 4 in the
  // default rounding mode and floor(4.5 + 0.5) gives 5, while 3.5 becomes 4 either way.
  const double attenuated =
      variant == Variant::kHalvesToEven ? std::nearbyint(light) : std::floor(light + 0.5);
  const long photoelectrons = CLHEP::RandPoisson::shoot(attenuated * constants.quantum_eff);
  // Both branches draw one Gaussian, so the variant changes the gain without moving the engine
  // differently.
  const double gain =
      variant == Variant::kGainAsWritten
          ? constants.pmt_gain_written.asDouble() +
                constants.pmt_sigma_gain_written.asDouble() * CLHEP::RandGauss::shoot()
          : constants.pmt_gain + constants.pmt_sigma_gain * CLHEP::RandGauss::shoot();
  const double product = static_cast<double>(photoelectrons) * gain;
  // A negative product separates the two: -0.75 truncates to 0 but floors to -1. The cast has no
  // range limit of its own, so cases must keep the product within an int.
  return static_cast<int>(variant == Variant::kProductTruncated ? std::trunc(product)
                                                                : std::floor(product));
}

struct ExactCase {
  const char* name;
  // The gains are held twice, as the Json value written and as the number the formula uses, and a
  // case that changes them has to set both.
  ModelConstants constants;
  double distance;
  double energy;
  // A plausible mistake that this case must expose on some seed.
  Variant mistake;
};

std::vector<ExactCase> exact_cases() {
  std::vector<ExactCase> cases;
  {
    // A = 1 and light = photons / 2: every odd photon count ends in a half.
    ModelConstants halves;
    // With a distance of 0 and the long norm at 1, no light is lost on the way. Nine photons then
    // give 4.5, which rounds to 5 in the model and to 4 in the variant.
    halves.att_length_long_norm = 1.;
    halves.att_length_short_norm = 0.;
    halves.light_collection_eff = 0.5;
    halves.light_guide_eff = 1.;
    // At an efficiency of 1 the rounded count is itself the mean of the second draw, so a rounding
    // difference of one reaches that draw undiminished.
    halves.quantum_eff = 1.;
    // An energy of 4 over 0.5 is a mean of 8 photons, few enough for odd counts to turn up often.
    halves.conversion_factor = 0.5;
    cases.push_back({"halves round upward", halves, 0., 4., Variant::kHalvesToEven});
  }
  {
    // Gain 2 + 3 g falls below zero for g < -2/3.
    ModelConstants negative_gain;
    // For example g = -0.75 gives a gain of -0.25, and three photoelectrons a product of -0.75: -1
    // when floored, 0 when truncated.
    negative_gain.pmt_gain_written = 2;
    negative_gain.pmt_sigma_gain_written = 3;
    negative_gain.pmt_gain = 2;
    negative_gain.pmt_sigma_gain = 3;
    negative_gain.conversion_factor = 0.1;
    cases.push_back({"negative gain floors toward minus infinity", negative_gain, 120., 3.,
                     Variant::kProductTruncated});
  }
  {
    ModelConstants fractional_gain;
    // Read as integers, 2.9 and 1.7 become 2 and 1. With g = 1 the gain is 3 as read and 4.6 as
    // written, so ten photoelectrons count 30 against 46.
    fractional_gain.pmt_gain_written = 2.9;
    fractional_gain.pmt_sigma_gain_written = 1.7;
    fractional_gain.pmt_gain = 2;
    fractional_gain.pmt_sigma_gain = 1;
    cases.push_back(
        {"gains are read as whole numbers", fractional_gain, 700., 1.5, Variant::kGainAsWritten});
  }
  return cases;
}

TEST(ArdonelYieldModel, CountFollowsTheFormulaWithThreeDrawsInOrder) {
  for (const ExactCase& test_case : exact_cases()) {
    SCOPED_TRACE(test_case.name);
    // One module serves all seeds of a case, so a result that depended on an earlier computation
    // would show up as a mismatch.
    BornArdonel born(one_cell(), test_case.constants.configuration());
    int exposed = 0;
    for (long seed = 1; seed <= 200; ++seed) {
      seed_engine(seed);
      const int count = born.module.calculate_nphe_at_pmt(test_case.distance, test_case.energy);
      // Equal counts alone would not reveal an extra or a missing draw. The next uniform number
      // does, because it depends on how far the engine has advanced.
      const double next_after_model = CLHEP::RandFlat::shoot();
      seed_engine(seed);
      const int expected =
          expected_count(test_case.constants, test_case.distance, test_case.energy);
      const double next_after_formula = CLHEP::RandFlat::shoot();
      ASSERT_EQ(count, expected) << "seed " << seed;
      ASSERT_EQ(next_after_model, next_after_formula) << "seed " << seed;
      // The variant needs the same starting state as well; otherwise a different count would only
      // reflect different random numbers.
      seed_engine(seed);
      if (variant_count(test_case.constants, test_case.distance, test_case.energy,
                        test_case.mistake) != expected)
        ++exposed;
    }
    // Guards the case itself: with constants under which the mistake makes no difference, the
    // comparisons above would pass without testing the step they are meant for.
    EXPECT_GT(exposed, 0) << "no seed tells the model from the mistake";
  }
}

TEST(ArdonelYieldModel, NoLightGivesZeroAfterTheSameThreeDraws) {
  const ModelConstants constants;
  BornArdonel born(one_cell(), constants.configuration());
  const struct {
    const char* name;
    // At zero energy the photon mean is 0. At a distance of 1e6 there are photons, but attenuation
    // leaves less than half a unit of light, which rounds to 0. Both lead to a second draw of mean
    // 0.
    double distance;
    double energy;
  } cases[] = {{"zero energy", 10., 0.}, {"far beyond both attenuation lengths", 1.e6, 50.}};
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    seed_engine(11);
    EXPECT_EQ(born.module.calculate_nphe_at_pmt(test_case.distance, test_case.energy), 0);
    const double next_after_model = CLHEP::RandFlat::shoot();
    seed_engine(11);
    // The draws are spelled out in their order, zero mean included. Returning 0 early would give
    // the right count but leave the engine at another place, changing everything drawn afterwards.
    CLHEP::RandPoisson::shoot(test_case.energy / constants.conversion_factor);
    CLHEP::RandPoisson::shoot(0.);
    CLHEP::RandGauss::shoot();
    EXPECT_EQ(next_after_model, CLHEP::RandFlat::shoot());
  }
}

// Asserts that `call` throws the expected Exception and draws nothing.
void expect_failure_without_draws(const std::function<void()>& call, const std::string& message) {
  seed_engine(5);
  // The expected location is the same when KLYieldModel is called without the module, as the last
  // test does.
  EXPECT_TRUE(throws_exception(call, message, kLocation));
  const double next_after_failure = CLHEP::RandFlat::shoot();
  seed_engine(5);
  EXPECT_EQ(next_after_failure, CLHEP::RandFlat::shoot()) << "the failure drew random numbers";
}

TEST(ArdonelYieldModel, FirstMissingKeyInTheFixedOrderIsReported) {
  const std::vector<std::string>& keys = model_keys();
  for (std::size_t missing = 0; missing < keys.size(); ++missing) {
    SCOPED_TRACE(keys[missing]);
    const std::string message = "Could not find " + keys[missing] + " in config";
    Json::Value only_this_one = ModelConstants().configuration();
    only_this_one.removeMember(keys[missing]);
    // Building the module with a key missing has to succeed; the failure belongs to the
    // computation.
    BornArdonel without_one(one_cell(), only_this_one);
    expect_failure_without_draws([&] { without_one.module.calculate_nphe_at_pmt(1., 1.); },
                                 message);
    // Every key from this one on is missing: the earliest is named.
    Json::Value from_this_one = ModelConstants().configuration();
    // Removing one key shows that it is required, removing it with all its successors shows the
    // order of the checks: if keys 2, 3 and 4 are gone, key 2 must be named.
    for (std::size_t later = missing; later < keys.size(); ++later)
      from_this_one.removeMember(keys[later]);
    BornArdonel without_rest(one_cell(), from_this_one);
    expect_failure_without_draws([&] { without_rest.module.calculate_nphe_at_pmt(1., 1.); },
                                 message);
  }
}

TEST(ArdonelYieldModel, ConstantsOutsideTheModelFailBeforeAnyDraw) {
  // Lengths and the conversion factor must be above zero, while norms and efficiencies may be
  // zero. The last case is a finite constant refused for what the three efficiencies give
  // together, and since nothing may be drawn first, that refusal cannot depend on a drawn photon
  // count.
  const struct {
    const char* key;
    double value;
    const char* message;
  } cases[] = {
      {"KLattLengthLong", 0., "KLattLengthLong in config must be finite and above zero, not 0"},
      {"KLattLengthShort", -200.,
       "KLattLengthShort in config must be finite and above zero, not -200"},
      {"KLconversionFactor", 0.,
       "KLconversionFactor in config must be finite and above zero, not 0"},
      {"KLconversionFactor", -0.01,
       "KLconversionFactor in config must be finite and above zero, not -0.01"},
      {"KLattLengthLongNorm", -0.5,
       "KLattLengthLongNorm in config must be finite and not negative, not -0.5"},
      {"KLattLengthShortNorm", -1.,
       "KLattLengthShortNorm in config must be finite and not negative, not -1"},
      {"KLlightCollectionEff", -0.3,
       "KLlightCollectionEff in config must be finite and not negative, not -0.3"},
      {"KLquantumEff", -0.25, "KLquantumEff in config must be finite and not negative, not -0.25"},
      {"KLlightGuideEff", -0.8,
       "KLlightGuideEff in config must be finite and not negative, not -0.8"},
      {"KLlightCollectionEff", 1.e300,
       "KLlightCollectionEff 1e+300, KLlightGuideEff 0.8 and KLquantumEff 0.25 give a "
       "photoelectron mean that is not finite"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.message);
    Json::Value configuration = ModelConstants().configuration();
    configuration[test_case.key] = test_case.value;
    BornArdonel born(one_cell(), configuration);
    expect_failure_without_draws([&] { born.module.calculate_nphe_at_pmt(100., 2.); },
                                 test_case.message);
  }
}

TEST(ArdonelYieldModel, ConstantsOfATypeTheModelCannotReadFailNamingKeyAndValue) {
  const std::vector<std::string>& keys = model_keys();
  const struct {
    const char* name;
    Json::Value value;
    const char* real_problem;
    const char* integer_problem;
  } values[] = {
      {"a string", Json::Value("abc"), "is \"abc\", not a number", "is \"abc\", not an integer"},
      {"an array", parse("[2000]"), "is [2000], not a number", "is [2000], not an integer"},
      {"an object", parse(R"({"value": 1})"), "is {\"value\":1}, not a number",
       "is {\"value\":1}, not an integer"},
  };
  for (const std::string& key : keys) {
    // These two keys are read as integers and the others as reals, which decides the wording of
    // the message.
    const bool integer = key == "KLpmtGain" || key == "KLpmtSigmaGain";
    for (const auto& value : values) {
      SCOPED_TRACE(key + " " + value.name);
      Json::Value configuration = ModelConstants().configuration();
      configuration[key] = value.value;
      BornArdonel born(one_cell(), configuration);
      expect_failure_without_draws(
          [&] { born.module.calculate_nphe_at_pmt(100., 2.); },
          key + " in config " + (integer ? value.integer_problem : value.real_problem));
    }
  }
  const struct {
    Json::Value gain;
    const char* message;
  } out_of_range[] = {
      {parse("3000000000"),
       "KLpmtGain in config is 3000000000, not an integer within the 32-bit range"},
      {parse("-1e10"),
       "KLpmtGain in config is -10000000000.0, not an integer within the 32-bit range"},
  };
  for (const auto& test_case : out_of_range) {
    SCOPED_TRACE(test_case.message);
    Json::Value configuration = ModelConstants().configuration();
    configuration["KLpmtGain"] = test_case.gain;
    BornArdonel born(one_cell(), configuration);
    expect_failure_without_draws([&] { born.module.calculate_nphe_at_pmt(100., 2.); },
                                 test_case.message);
  }
}

TEST(ArdonelYieldModel, BooleansAndNullStillReadAsTheLibraryReadsThem) {
  // true is 1 and null is 0, for an integer as for a real.
  ModelConstants written;
  written.pmt_gain_written = true;
  written.pmt_sigma_gain_written = Json::Value();
  // One set holds what the configuration says, the other the numbers it must be read as. With a
  // gain of 1 and a spread of 0 the count equals the photoelectron draw.
  ModelConstants read = written;
  read.pmt_gain = 1;
  read.pmt_sigma_gain = 0;
  Json::Value configuration = written.configuration();
  // Set in the Json directly, because light_guide_eff is a plain number and cannot carry a
  // boolean.
  configuration["KLlightGuideEff"] = true;
  read.light_guide_eff = 1.;
  BornArdonel born(one_cell(), configuration);
  for (long seed = 1; seed <= 20; ++seed) {
    seed_engine(seed);
    const int count = born.module.calculate_nphe_at_pmt(300., 4.);
    seed_engine(seed);
    ASSERT_EQ(count, expected_count(read, 300., 4.)) << "seed " << seed;
  }
}

TEST(ArdonelYieldModel, MeansThatCannotBeDrawnFailBeforeAnyDraw) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The conversion factor is 0.01, so -1 gives a mean of -100, and 1e307 would give 1e309, beyond
  // a double. A negative distance turns the decay into growth, which overflows at -1e6; the
  // message then names the factor, not the sign of the distance.
  const struct {
    double distance;
    double energy;
    const char* message;
  } cases[] = {
      {100., -1.,
       "Energy deposited -1 gives a photon mean of -100, which must be finite and not "
       "negative"},
      {100., nan,
       "Energy deposited nan gives a photon mean of nan, which must be finite and not "
       "negative"},
      {100., 1.e307,
       "Energy deposited 1e+307 gives a photon mean of inf, which must be finite "
       "and not negative"},
      {nan, 2., "Distance to PMT nan gives an attenuation factor of nan, which must be finite"},
      {-1.e6, 2.,
       "Distance to PMT -1e+06 gives an attenuation factor of inf, which must be finite"},
  };
  BornArdonel born(one_cell(), ModelConstants().configuration());
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.message);
    expect_failure_without_draws(
        [&] { born.module.calculate_nphe_at_pmt(test_case.distance, test_case.energy); },
        test_case.message);
  }
}

TEST(ArdonelYieldModel, CountsBeyondThe32BitRangeSaturate) {
  // All light reaches the cathode at d = 0 and every photon makes a
  // photoelectron: the count is the photoelectron draw times the gain.
  ModelConstants lossless;
  lossless.att_length_long_norm = 1.;
  lossless.att_length_short_norm = 0.;
  lossless.light_collection_eff = 1.;
  lossless.light_guide_eff = 1.;
  lossless.quantum_eff = 1.;
  lossless.conversion_factor = 1.;
  // An energy of 1000 gives about 1000 photoelectrons, and times 2000000000 that is far past an
  // int. Where the mean is the largest int itself, the draw scatters by about 46341, the root of
  // 2147483647, so a margin of 500000 is more than ten standard deviations.
  const struct {
    const char* name;
    int gain;
    double energy;
    int lowest;
    int highest;
  } cases[] = {
      {"product above the range", 2000000000, 1000., kIntMax, kIntMax},
      {"product below the range", -2000000000, 1000., kIntMin, kIntMin},
      // A Poisson draw of 1e12 photons is beyond an int; the photoelectron
      // draw then has a mean of the largest int.
      {"photon count beyond the range", 1, 1.e12, kIntMax - 500000, kIntMax},
      // Beyond the range of a long the draw itself is no count at all.
      {"photon mean beyond a long", 1, 1.e19, kIntMax - 500000, kIntMax},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    ModelConstants constants = lossless;
    // Only the written gains matter here, as the bounds are fixed numbers and expected_count is
    // not used. A spread of 0 makes the gain exact.
    constants.pmt_gain_written = test_case.gain;
    constants.pmt_sigma_gain_written = 0;
    BornArdonel born(one_cell(), constants.configuration());
    for (long seed = 1; seed <= 5; ++seed) {
      seed_engine(seed);
      const int count = born.module.calculate_nphe_at_pmt(0., test_case.energy);
      EXPECT_GE(count, test_case.lowest);
      EXPECT_LE(count, test_case.highest);
    }
  }
  // Twice as much light as photons: the attenuated count is held at the
  // largest int, and so is the photoelectron draw's mean.
  ModelConstants more_light = lossless;
  // About 2e9 photons still fit an int, but doubled they are 4e9, so here the limit acts on the
  // attenuated light and not on the photon count.
  more_light.light_collection_eff = 2.;
  more_light.pmt_gain_written = 1;
  more_light.pmt_sigma_gain_written = 0;
  BornArdonel born(one_cell(), more_light.configuration());
  seed_engine(1);
  EXPECT_GE(born.module.calculate_nphe_at_pmt(0., 2.e9), kIntMax - 500000);
}

TEST(ArdonelYieldModel, ConstantsAreReadFromTheConfigurationAtEveryComputation) {
  Json::Value configuration = ModelConstants().configuration();
  // Built before the configuration is changed, so the test passes only if the constants look into
  // that same Json object at each computation. The object must therefore outlive them.
  const KLConfigurationConstants constants(configuration);
  const auto amplified_count = [&constants](double distance, double energy) {
    return KLYieldModel(constants.yield()).amplified_count(distance, energy);
  };
  ModelConstants changed;
  // Sets the written and the read gain together, so that expected_count works with the value the
  // configuration receives below.
  changed.pmt_gain_written = changed.pmt_gain = 250;
  changed.quantum_eff = 0.5;
  configuration["KLpmtGain"] = changed.pmt_gain_written;
  configuration["KLquantumEff"] = changed.quantum_eff;
  for (long seed = 1; seed <= 20; ++seed) {
    seed_engine(seed);
    const int count = amplified_count(300., 4.);
    seed_engine(seed);
    ASSERT_EQ(count, expected_count(changed, 300., 4.)) << "seed " << seed;
  }
  // A key taken away after successful computations must be missed by the next one, which rules out
  // values remembered from before.
  configuration.removeMember("KLlightGuideEff");
  expect_failure_without_draws([&] { amplified_count(300., 4.); },
                               "Could not find KLlightGuideEff in config");
}

}  // namespace
}  // namespace test
}  // namespace NEBU
