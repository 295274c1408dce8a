// Birth and the readout's datacards: every key checked for type and range
// with a message that names it and its value, and a failed birth that
// leaves the earlier one in place.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/digitizer/ArdonelTestSupport.hh"

namespace NEBU {
namespace test {
namespace {

// Every readout effect on, with values the cases below can spoil one at a
// time.
Json::Value readout_configuration() {
  // The keys lean on one another: the pedestal of 20 must stay below the range of 300, the spread
  // needs the seed, and the five keys of the time need the light speed. A case that spoils or
  // removes one key must leave its partners valid, or birth may refuse for another reason.
  Json::Value configuration = ModelConstants().configuration();
  configuration["KLadcConversionFactor"] = 5.;
  configuration["V1724_ADC_Range_Max"] = 300;
  configuration["V1724_Pedestal"] = 20;
  configuration["V1724_Noise_Sigma"] = 1.5;
  configuration["KLgainMiscalibrationSpread"] = 0.1;
  configuration["KLmiscalibrationSeed"] = 99;
  configuration["KLfibreLightSpeed"] = 170.;
  configuration["KLtimeResolution"] = 0.2;
  configuration["V1724_TDC_Bin_Width"] = 0.1;
  configuration["KLtimeResolutionStochastic"] = 2.;
  configuration["KLtimeWindowStart"] = -10.;
  configuration["KLtimeWindowEnd"] = 200.;
  configuration["KLpmtGainPerPhotoelectron"] = true;
  configuration["KLpmtLinearityLimit"] = 1000.;
  configuration["KLtruthLinks"] = true;
  return configuration;
}

// A fingerprint of the module's parameters: one fixed spill, digitized from the same engine seed
// each time, so that two documents can be compared for exact equality. The seed is set just before
// the processing, because each random draw in between would shift the digits. The second event has
// no hits.
Json::Value processed(const KLDocumentDigitizer& module) {
  Json::Value hits(Json::arrayValue);
  hits.append(kl_hit(1, 3., CLHEP::Hep3Vector(-100., 0., 0.)));
  hits.append(kl_hit(2, 9., CLHEP::Hep3Vector(200., 30., 0.)));
  Json::Value document = spill({hits, Json::Value()});
  seed_engine(12);
  module._process(&document);
  return document;
}

// One spoiled key and the refusal it must bring; the other keys keep their values from
// readout_configuration().
struct BadValue {
  std::string key;
  Json::Value value;
  std::string message;
};

// "KEY in config is VALUE, not REQUIREMENT" for each value of one key.
void add_refusals(std::vector<BadValue>& cases, const std::string& key,
                  const std::string& requirement,
                  const std::vector<std::pair<Json::Value, std::string>>& values) {
  // The quoted text is written out by hand beside each value, so that the test also pins how birth
  // prints it. For V1724_Pedestal, the pair {-1, "-1"} gives "V1724_Pedestal in config is -1, not
  // an integer from 0 to 2147483647".
  for (const auto& [value, quoted] : values) {
    std::string message = key;
    message.append(" in config is ").append(quoted).append(", not ").append(requirement);
    cases.push_back(BadValue{key, value, message});
  }
}

std::vector<BadValue> bad_values() {
  std::vector<BadValue> cases;
  // 3e9 is a whole number but above the largest int, and it is quoted as a double, 3000000000.0. A
  // null is refused as a value of the wrong type, not taken for an absent key.
  add_refusals(cases, "V1724_ADC_Range_Max", "an integer from 1 to 2147483647",
               {{0, "0"},
                {-16383, "-16383"},
                {16383.5, "16383.5"},
                {parse("3e9"), "3000000000.0"},
                {"16383", "\"16383\""},
                {true, "true"},
                {Json::Value(), "null"},
                {parse("[16383]"), "[16383]"}});
  add_refusals(cases, "V1724_Pedestal", "an integer from 0 to 2147483647",
               {{-1, "-1"}, {99.5, "99.5"}, {"100", "\"100\""}, {false, "false"}});
  // These are valid integers, refused only against the range of 300 from readout_configuration().
  // The pedestal must lie strictly below it, so 300 itself fails.
  add_refusals(cases, "V1724_Pedestal", "below V1724_ADC_Range_Max (300)",
               {{300, "300"}, {301, "301"}});
  add_refusals(cases, "V1724_Noise_Sigma", "a finite number of 0 or more",
               {{-0.5, "-0.5"},
                {"3", "\"3\""},
                {true, "true"},
                {Json::Value(), "null"},
                {parse("{}"), "{}"}});
  add_refusals(cases, "KLcalibrationFilename", "a string",
               {{3, "3"}, {Json::Value(), "null"}, {parse("[\"a.json\"]"), "[\"a.json\"]"}});
  add_refusals(cases, "KLgainMiscalibrationSpread", "a number from 0 to 1",
               {{-0.01, "-0.01"}, {1.5, "1.5"}, {"0.1", "\"0.1\""}, {true, "true"}});
  // The largest seed allowed is 899999999, so 900000000 is the first one refused at the top.
  add_refusals(cases, "KLmiscalibrationSeed", "an integer from 0 to 899999999",
               {{-1, "-1"}, {900000000, "900000000"}, {7.5, "7.5"}, {"7", "\"7\""}});
  add_refusals(cases, "KLfibreLightSpeed", "a finite number above 0",
               {{0, "0"}, {-170., "-170.0"}, {"170", "\"170\""}, {false, "false"}});
  add_refusals(cases, "KLtimeResolution", "a finite number of 0 or more",
               {{-0.2, "-0.2"}, {"0.2", "\"0.2\""}});
  add_refusals(cases, "V1724_TDC_Bin_Width", "a finite number above 0",
               {{0, "0"}, {-0.1, "-0.1"}, {Json::Value(), "null"}});
  add_refusals(cases, "KLtimeResolutionStochastic", "a finite number of 0 or more",
               {{-1., "-1.0"}, {"2", "\"2\""}, {Json::Value(), "null"}});
  add_refusals(cases, "KLtimeWindowStart", "a finite number",
               {{"0", "\"0\""}, {true, "true"}, {parse("[0]"), "[0]"}});
  add_refusals(cases, "KLtimeWindowEnd", "a finite number", {{Json::Value(), "null"}});
  // Both values are finite and fail only against the start of -10. The message gives the refused
  // value as JSON text but the start as a plain -10, without the ".0" that a double gets when it
  // is quoted.
  add_refusals(cases, "KLtimeWindowEnd", "at or after KLtimeWindowStart (-10)",
               {{-10.5, "-10.5"}, {-100, "-100"}});
  // Neither 1 nor the string "true" is converted to a boolean.
  add_refusals(cases, "KLpmtGainPerPhotoelectron", "a boolean", {{1, "1"}, {"true", "\"true\""}});
  add_refusals(cases, "KLpmtLinearityLimit", "a finite number above 0",
               {{0, "0"}, {-5., "-5.0"}, {"1000", "\"1000\""}});
  add_refusals(cases, "KLtruthLinks", "a boolean",
               {{1, "1"}, {"true", "\"true\""}, {Json::Value(), "null"}});
  return cases;
}

// The cells that processed() hits, 1 and 2. A hit on a cell that is not here would make the
// processing throw.
std::vector<Json::Value> two_cells() {
  return {kl_cell(1, CLHEP::Hep3Vector()), kl_cell(2, CLHEP::Hep3Vector(0., 30., 0.))};
}

TEST(ArdonelReadoutBirth, EachBadValueFailsNamingKeyAndValueAndChangesNothing) {
  // One module serves all the cases, so each failed birth runs against a module that is already in
  // use, and its damage, if any, would still be there for the cases after it.
  BornArdonel born(two_cells(), readout_configuration());
  const Json::Value before = processed(born.module);
  for (const BadValue& test_case : bad_values()) {
    SCOPED_TRACE(test_case.key + " = " + json_text(test_case.value));
    Json::Value configuration = readout_configuration();
    configuration[test_case.key] = test_case.value;
    EXPECT_TRUE(throws_exception([&] { born.module.birth(born.datacards(configuration)); },
                                 test_case.message, "Ardonel::_birth"));
    // Birth has to check everything before it takes anything over: a parameter stored ahead of the
    // throw could change these digits.
    EXPECT_EQ(processed(born.module), before);
  }
}

TEST(ArdonelReadoutBirth, ASpreadWithoutASeedFails) {
  BornArdonel born(two_cells(), readout_configuration());
  const Json::Value before = processed(born.module);
  Json::Value configuration = readout_configuration();
  // The spread of 0.1 stays, so the seed is the one thing missing.
  configuration.removeMember("KLmiscalibrationSeed");
  EXPECT_TRUE(throws_exception(
      [&] { born.module.birth(born.datacards(configuration)); },
      "KLgainMiscalibrationSpread in config is 0.1, not usable without KLmiscalibrationSeed",
      "Ardonel::_birth"));
  EXPECT_EQ(processed(born.module), before);
  // Without a spread no seed is needed.
  configuration["KLgainMiscalibrationSpread"] = 0;
  EXPECT_NO_THROW(born.module.birth(born.datacards(configuration)));
}

TEST(ArdonelReadoutBirth, KeysOfTheTimeWithoutALightSpeedFail) {
  BornArdonel born(two_cells(), readout_configuration());
  const Json::Value before = processed(born.module);
  // The keys that have no meaning unless a light speed turns the time on.
  const char* const timed[] = {"KLtimeResolution", "KLtimeResolutionStochastic",
                               "V1724_TDC_Bin_Width", "KLtimeWindowStart", "KLtimeWindowEnd"};
  const struct {
    const char* key;
    const char* message;
  } cases[] = {
      {"KLtimeResolution",
       "KLtimeResolution in config is 0.2, not usable without KLfibreLightSpeed"},
      {"KLtimeResolutionStochastic",
       "KLtimeResolutionStochastic in config is 2.0, not usable without KLfibreLightSpeed"},
      {"V1724_TDC_Bin_Width",
       "V1724_TDC_Bin_Width in config is 0.1, not usable without KLfibreLightSpeed"},
      {"KLtimeWindowStart",
       "KLtimeWindowStart in config is -10.0, not usable without KLfibreLightSpeed"},
      {"KLtimeWindowEnd",
       "KLtimeWindowEnd in config is 200.0, not usable without KLfibreLightSpeed"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.key);
    // The key alone among those of the time.
    Json::Value configuration = readout_configuration();
    configuration.removeMember("KLfibreLightSpeed");
    // Left in, the other four would be refused for the same reason, and the message would then
    // depend on which key birth looks at first.
    for (const char* key : timed)
      if (std::string(key) != test_case.key) configuration.removeMember(key);
    EXPECT_TRUE(throws_exception([&] { born.module.birth(born.datacards(configuration)); },
                                 test_case.message, "Ardonel::_birth"));
    EXPECT_EQ(processed(born.module), before);
  }
}

TEST(ArdonelReadoutBirth, GoodValuesOfEveryTypeTheyMayTakeAreAccepted) {
  // Many of these sit on a limit set by the other keys: a range of 21 is one above the pedestal of
  // 20, a pedestal of 299.0 is one below the range of 300, and a window may end at -10, where it
  // starts. A double with a whole value passes as an integer, as 16383.0 does, while bad_values()
  // has 16383.5 refused.
  const struct {
    const char* key;
    Json::Value value;
  } cases[] = {
      {"V1724_ADC_Range_Max", 21},
      {"V1724_ADC_Range_Max", 16383.0},
      {"V1724_ADC_Range_Max", 2147483647},
      {"V1724_Pedestal", 0},
      {"V1724_Pedestal", 299.0},
      {"V1724_Noise_Sigma", 0},
      {"V1724_Noise_Sigma", 2},
      {"V1724_Noise_Sigma", 0.25},
      {"KLgainMiscalibrationSpread", 0},
      {"KLgainMiscalibrationSpread", 1},
      {"KLmiscalibrationSeed", 0},
      {"KLmiscalibrationSeed", 899999999},
      {"KLfibreLightSpeed", 1},
      {"KLfibreLightSpeed", 299.79},
      {"KLtimeResolution", 0},
      {"V1724_TDC_Bin_Width", 25},
      {"KLtimeResolutionStochastic", 0},
      {"KLtimeWindowStart", -1e6},
      {"KLtimeWindowEnd", -10},
      {"KLpmtGainPerPhotoelectron", false},
      {"KLpmtLinearityLimit", 0.5},
      {"KLtruthLinks", false},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(std::string(test_case.key) + " = " + json_text(test_case.value));
    Json::Value configuration = readout_configuration();
    configuration[test_case.key] = test_case.value;
    // A new module for each value, so that no case leans on an earlier birth.
    EXPECT_NO_THROW(BornArdonel(two_cells(), configuration));
  }
}

TEST(ArdonelReadoutBirth, ADefaultBirthAfterAReadoutOneTurnsEveryEffectOff) {
  BornArdonel born(two_cells(), readout_configuration());
  // The control: this module has never been born with a readout effect.
  BornArdonel plain(two_cells(), ModelConstants().configuration());
  Json::Value plain_configuration = ModelConstants().configuration();
  plain_configuration["KLadcConversionFactor"] = 5.;
  // Both modules are born again from the same plain configuration, so only their pasts differ. An
  // effect left over in the first would alter its digits, or take extra random draws and so shift
  // the ones that follow.
  born.module.birth(born.datacards(plain_configuration));
  plain.module.birth(plain.datacards(plain_configuration));
  const Json::Value document = processed(born.module);
  EXPECT_EQ(document, processed(plain.module));
  // A digit carries "saturated" only when the ADC has a range, so its absence shows directly that
  // the earlier range of 300 is gone.
  EXPECT_FALSE(document["recon_events"][0]["kl_event"]["kl_digits"]["kl"][0].isMember("saturated"));
}

}  // namespace
}  // namespace test
}  // namespace NEBU
