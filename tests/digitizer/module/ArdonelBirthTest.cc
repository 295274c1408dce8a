// Birth: the configuration and geometry that later spills use, and the births
// that fail without changing them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/digitizer/ArdonelTestSupport.hh"

namespace NEBU {
namespace test {
namespace {

Json::Value configuration_with_adc_factor(double adc_factor) {
  Json::Value configuration = ModelConstants().configuration();
  configuration["KLadcConversionFactor"] = adc_factor;
  return configuration;
}

Json::Value one_hit_spill(int cell) {
  Json::Value hits(Json::arrayValue);
  hits.append(kl_hit(cell, 3., CLHEP::Hep3Vector(-100., 0., 0.)));
  return spill({hits});
}

// The spill of one hit on `cell`, processed after seeding.
Json::Value processed(const KLDocumentDigitizer& module, int cell, long seed) {
  Json::Value document = one_hit_spill(cell);
  seed_engine(seed);
  module._process(&document);
  return document;
}

::testing::AssertionResult fails_with_std_exception(KLDocumentDigitizer& module,
                                                    const std::string& text) {
  try {
    module.birth(text);
  } catch (const std::exception&) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "birth accepted " << text;
}

TEST(ArdonelBirth, AFailedBirthLeavesTheEarlierOneInPlace) {
  BornArdonel born({kl_cell(1, CLHEP::Hep3Vector())}, configuration_with_adc_factor(20.));
  const Json::Value before = processed(born.module, 1, 8);
  ASSERT_GT(before["recon_events"][0]["kl_event"]["kl_digits"]["kl"].size(), 0u);

  // Each failing text would bring other constants and, where it gets that
  // far, a geometry whose only cell is 2.
  const std::string other_geometry =
      born.folder.write("other.json", geometry_text({kl_cell(2, CLHEP::Hep3Vector())}));
  const std::string not_json = born.folder.write("not_json.json", "modules: none");
  Json::Value other = configuration_with_adc_factor(0.);
  other["simulation_geometry_filename"] = other_geometry;
  Json::Value no_file_name = other;
  no_file_name.removeMember("simulation_geometry_filename");
  Json::Value missing_file = other;
  missing_file["simulation_geometry_filename"] = born.folder.path("missing.json");
  Json::Value unreadable_geometry = other;
  unreadable_geometry["simulation_geometry_filename"] = not_json;
  Json::Value file_name_list = other;
  file_name_list["simulation_geometry_filename"] = Json::Value(Json::arrayValue);
  file_name_list["simulation_geometry_filename"].append("KL.json");

  const struct {
    const char* name;
    std::string text;
    const char* message;
    const char* location;
  } cases[] = {
      {"text that is not JSON", "{\"KLadcConversionFactor\": 0.,",
       "Failed to parse Json Configuration", "Ardonel::_birth"},
      {"text after the document", json_text(other) + " trailing",
       "Failed to parse Json Configuration", "Ardonel::_birth"},
      {"a NUL and text after the document", json_text(other) + std::string(1, '\0') + "x",
       "Failed to parse Json Configuration", "Ardonel::_birth"},
      {"a NUL inside a string", std::string("{\"KLpmtGain\": \"2\0\"}", 19),
       "Failed to parse Json Configuration", "Ardonel::_birth"},
      {"arrays nested beyond the parser's limit", std::string(1001, '[') + std::string(1001, ']'),
       "Failed to parse Json Configuration", "Ardonel::_birth"},
      {"no geometry file name", json_text(no_file_name), "Could not find geometry file",
       "Ardonel::birth"},
      {"a geometry file that is missing", json_text(missing_file), nullptr, nullptr},
      {"a geometry file that is not JSON", json_text(unreadable_geometry), nullptr, nullptr},
      {"a document that is not an object", "[1, 2]", "Configuration is [1,2], not an object",
       "Ardonel::_birth"},
      {"a geometry file name that is a list", json_text(file_name_list),
       "simulation_geometry_filename in config is [\"KL.json\"], not a string", "Ardonel::birth"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    if (test_case.message)
      EXPECT_TRUE(throws_exception([&] { born.module.birth(test_case.text); }, test_case.message,
                                   test_case.location));
    else
      EXPECT_TRUE(fails_with_std_exception(born.module, test_case.text));
    EXPECT_EQ(processed(born.module, 1, 8), before);
  }
}

TEST(ArdonelBirth, ASecondBirthReplacesConfigurationAndCells) {
  BornArdonel born({kl_cell(1, CLHEP::Hep3Vector())}, configuration_with_adc_factor(20.));
  BornArdonel reference({kl_cell(2, CLHEP::Hep3Vector())}, configuration_with_adc_factor(7.));
  born.module.birth(reference.datacards(configuration_with_adc_factor(7.)));

  EXPECT_EQ(processed(born.module, 2, 5), processed(reference.module, 2, 5));
  Json::Value document = one_hit_spill(1);
  EXPECT_TRUE(throws_exception([&] { born.module._process(&document); }, "No KL module for hit",
                               "Ardonel::make_kl_digits"));
}

TEST(ArdonelBirth, WhatBirthDoesNotCheckFailsTheFirstSpillThatNeedsIt) {
  TemporaryFolder folder;
  Json::Value not_kl = kl_cell(1, CLHEP::Hep3Vector());
  not_kl["properties"]["SensitiveDetector"] = "TOF";
  Json::Value no_constants(Json::objectValue);
  no_constants["simulation_geometry_filename"] =
      folder.write("kl.json", geometry_text({kl_cell(1, CLHEP::Hep3Vector())}));
  Json::Value no_kl_cells = configuration_with_adc_factor(1.);
  no_kl_cells["simulation_geometry_filename"] = folder.write("tof.json", geometry_text({not_kl}));
  Json::Value empty_geometry = configuration_with_adc_factor(1.);
  empty_geometry["simulation_geometry_filename"] = folder.write("empty.json", "{}");

  const struct {
    const char* name;
    Json::Value configuration;
    Json::Value document;
    const char* message;
    const char* location;
  } cases[] = {
      {"no model constants, a hit", no_constants, one_hit_spill(1),
       "Could not find KLattLengthLong in config", "Ardonel::calculate_nphe_at_pmt"},
      {"no model constants, no hit", no_constants, spill({Json::Value()}),
       "Could not find Do_V1724_Zero_Suppression", "Ardonel::fill_kl_evt"},
      {"no KL cells", no_kl_cells, one_hit_spill(1), "No KL module for hit",
       "Ardonel::make_kl_digits"},
      {"an empty geometry", empty_geometry, one_hit_spill(1), "No KL module for hit",
       "Ardonel::make_kl_digits"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    KLDocumentDigitizer module;
    module.birth(json_text(test_case.configuration));
    Json::Value document = test_case.document;
    EXPECT_TRUE(throws_exception([&] { module._process(&document); }, test_case.message,
                                 test_case.location));
  }
}

TEST(ArdonelBirth, ConfigurationTextMayCarryComments) {
  BornArdonel born({kl_cell(1, CLHEP::Hep3Vector())}, configuration_with_adc_factor(20.));
  const Json::Value before = processed(born.module, 1, 3);
  const std::string text = "// KL test run\n" + born.datacards(configuration_with_adc_factor(20.)) +
                           "  /* end of datacards */\n";
  born.module.birth(text);
  EXPECT_EQ(processed(born.module, 1, 3), before);
}

TEST(ArdonelBirth, DeathKeepsTheModuleWorking) {
  BornArdonel born({kl_cell(1, CLHEP::Hep3Vector())}, configuration_with_adc_factor(20.));
  const Json::Value before = processed(born.module, 1, 6);
  born.module.death();
  EXPECT_EQ(processed(born.module, 1, 6), before);
}

TEST(ArdonelBirth, AnUnbornModuleHasNoCellsAndNoConfiguration) {
  KLDocumentDigitizer module;
  Json::Value with_hit = one_hit_spill(1);
  EXPECT_TRUE(throws_exception([&] { module._process(&with_hit); }, "No KL module for hit",
                               "Ardonel::make_kl_digits"));
  Json::Value without_hit = spill({Json::Value()});
  EXPECT_TRUE(throws_exception([&] { module._process(&without_hit); },
                               "Could not find Do_V1724_Zero_Suppression", "Ardonel::fill_kl_evt"));
}

}  // namespace
}  // namespace test
}  // namespace NEBU
