// The geometry and datacards shipped in share/: they load, and a minimum-
// ionising particle gives ADC values of the intended size.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/library/VorlModule.hh"
#include "tests/digitizer/ArdonelTestSupport.hh"
#include "tests/support/DatacardsFile.hh"

namespace NEBU {
namespace test {
namespace {

// Checks the shipped datacards, the shipped geometry and the digitizer against one another, and
// then the reader that loads the datacards. Each test on the shipped files reads the datacards
// through DatacardsFile::read, which also settles the path of the geometry. VorlModule opens that
// path, and for the ADC check the digitizer is born from the same datacards, so constants and
// cells belong together. The DatacardsFile tests at the end write small files into a temporary
// folder and do not depend on share/.
const std::string kShareDir = ARDONEL_SHARE_DIR;

Json::Value shipped_datacards() { return DatacardsFile::read(kShareDir + "/datacards.json"); }

TEST(ArdonelDefaultDatacards, EveryConstantIsThereWithAPlausibleValue) {
  const Json::Value datacards = shipped_datacards();
  std::vector<std::string> keys = model_keys();
  keys.insert(keys.end(), {"KLadcConversionFactor", "Do_V1724_Zero_Suppression",
                           "V1724_Zero_Suppression_Threshold", "simulation_geometry_filename"});
  for (const std::string& key : keys) EXPECT_TRUE(datacards.isMember(key)) << key;
  // Only the sum of the two norms is bounded, to between 0.95 and 1.05, so a change to one has to
  // be made up for by the other.
  EXPECT_NEAR(
      datacards["KLattLengthLongNorm"].asDouble() + datacards["KLattLengthShortNorm"].asDouble(),
      1., 0.05);
  EXPECT_GT(datacards["KLattLengthLong"].asDouble(), datacards["KLattLengthShort"].asDouble());
  // The range is open at 0 and closed at 1: an efficiency of 0 fails, one of exactly 1 passes.
  for (const char* efficiency : {"KLlightCollectionEff", "KLlightGuideEff", "KLquantumEff"}) {
    EXPECT_GT(datacards[efficiency].asDouble(), 0.) << efficiency;
    EXPECT_LE(datacards[efficiency].asDouble(), 1.) << efficiency;
  }
  EXPECT_TRUE(datacards["KLpmtGain"].isInt());
  EXPECT_TRUE(datacards["KLpmtSigmaGain"].isInt());
  EXPECT_TRUE(datacards["Do_V1724_Zero_Suppression"].asBool());
}

TEST(ArdonelDefaultDatacards, GeometryHoldsAStackOfKLCellsWithPmtsAtTheirEnds) {
  const VorlModule model(shipped_datacards()["simulation_geometry_filename"].asString());
  const std::vector<const VorlModule*> cells =
      model.findModulesByPropertyString("SensitiveDetector", "KL");
  EXPECT_GE(cells.size(), 21u);
  EXPECT_LE(cells.size(), 40u);
  // Sets drop duplicates, so the sizes compared after the loop fall below the cell count as soon
  // as two cells share a number or have exactly the same y.
  std::set<int> numbers;
  std::set<double> heights;
  for (const VorlModule* cell : cells) {
    // ASSERT ends the test at the first cell without an integer Cell property, before that
    // property is read.
    ASSERT_TRUE(cell->propertyExists("Cell", "int"));
    numbers.insert(cell->propertyInt("Cell"));
    heights.insert(cell->globalPosition().y());
    const CLHEP::Hep3Vector pmt1 = cell->propertyHep3Vector("Pmt1Pos");
    const CLHEP::Hep3Vector pmt2 = cell->propertyHep3Vector("Pmt2Pos");
    EXPECT_LT(pmt1.x(), 0.);
    // The comparison covers all three components, so the PMTs mirror each other through the cell's
    // own origin. With pmt1.x() negative, Pmt2Pos.x() is positive, which the next test uses as
    // half the cell's length.
    EXPECT_EQ(pmt2, -pmt1);
  }
  EXPECT_EQ(numbers.size(), cells.size()) << "cell numbers repeat";
  EXPECT_EQ(heights.size(), cells.size()) << "cells are not stacked";
}

TEST(ArdonelDefaultDatacards, AMinimumIonisingParticleGivesHundredsToThousandsOfCounts) {
  const Json::Value datacards = shipped_datacards();
  KLDocumentDigitizer module;
  module.birth(json_text(datacards));
  const VorlModule model(datacards["simulation_geometry_filename"].asString());
  // Index 5 needs at least six KL cells; the geometry test asks for 21.
  const VorlModule* cell = model.findModulesByPropertyString("SensitiveDetector", "KL")[5];
  const CLHEP::Hep3Vector centre = cell->globalPosition();
  // Pmt2Pos lies on the positive side, so centre.x() - half_length is the end of PMT 0, and the
  // second case places its hit 10 mm inside that end.
  const double half_length = cell->propertyHep3Vector("Pmt2Pos").x();

  // About 10 MeV in the cell, in the middle and next to PMT 0.
  const struct {
    const char* name;
    double x;
    int lowest[2];
    int highest[2];
  } cases[] = {{"middle", 0., {900, 900}, {2200, 2200}},
               {"next to PMT 0", -half_length + 10., {1600, 700}, {3600, 1600}}};
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    Json::Value hits(Json::arrayValue);
    hits.append(kl_hit(cell->propertyInt("Cell"), 10.,
                       CLHEP::Hep3Vector(centre.x() + test_case.x, centre.y(), centre.z())));
    // The bounds must hold for each of 20 seeds, not just on average. The spill is built anew each
    // time because _process writes its result into the document.
    for (long seed = 1; seed <= 20; ++seed) {
      Json::Value document = spill({hits});
      seed_engine(seed);
      module._process(&document);
      const Json::Value& kl = document["recon_events"][0]["kl_event"]["kl_digits"]["kl"];
      ASSERT_EQ(kl.size(), 2u);
      for (Json::ArrayIndex pmt = 0; pmt < 2; ++pmt) {
        EXPECT_EQ(kl[pmt]["pmt"].asInt(), static_cast<int>(pmt));
        EXPECT_GE(kl[pmt]["charge_pm"].asInt(), test_case.lowest[pmt]) << "PMT " << pmt;
        EXPECT_LE(kl[pmt]["charge_pm"].asInt(), test_case.highest[pmt]) << "PMT " << pmt;
      }
    }
  }
}

// A relative geometry name is joined to the folder of the datacards file, an absolute one is kept,
// and a value that is not a string passes through unchanged.
TEST(DatacardsFile, AGeometryNamedRelativelyLiesBesideTheDatacards) {
  const TemporaryFolder folder;
  const struct {
    const char* name;
    const char* text;
    Json::Value expected;
  } cases[] = {
      {"relative", R"({"simulation_geometry_filename": "geometry/KL.json", "KLquantumEff": 0.25})",
       Json::Value(folder.path("geometry/KL.json"))},
      {"absolute", R"({"simulation_geometry_filename": "/data/KL.json"})",
       Json::Value("/data/KL.json")},
      {"not a string", R"({"simulation_geometry_filename": 3})", Json::Value(3)},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    const Json::Value datacards = DatacardsFile::read(folder.write("cards.json", test_case.text));
    EXPECT_EQ(datacards["simulation_geometry_filename"], test_case.expected);
  }
  // Rewriting the geometry name must leave the other datacards alone.
  const Json::Value kept = DatacardsFile::read(folder.write(
      "cards.json", R"({"simulation_geometry_filename": "KL.json", "KLquantumEff": 0.25})"));
  EXPECT_EQ(kept["KLquantumEff"].asDouble(), 0.25);
}

// The reader must not create the geometry key where it is absent, and a top-level array, which has
// no keys, comes back as it is.
TEST(DatacardsFile, DatacardsWithoutAGeometryNameGainNone) {
  const TemporaryFolder folder;
  const Json::Value datacards = DatacardsFile::read(folder.write("cards.json", R"({"a": 1})"));
  EXPECT_FALSE(datacards.isMember("simulation_geometry_filename"));
  const Json::Value list = DatacardsFile::read(folder.write("list.json", "[1, 2]"));
  EXPECT_EQ(list.size(), 2u);
}

TEST(DatacardsFile, AFileThatCannotBeReadOrParsedFails) {
  const TemporaryFolder folder;
  try {
    DatacardsFile::read(folder.path("missing.json"));
    // Reached only if read() returns without throwing.
    FAIL() << "a missing file was read";
  } catch (const Exception& exc) {
    EXPECT_EQ(exc.GetMessage(), "Could not read datacards file " + folder.path("missing.json"));
    EXPECT_EQ(exc.GetLocation(), "DatacardsFile::read");
  }
  // The text breaks off after the colon, so the file can be read but not parsed.
  EXPECT_THROW(DatacardsFile::read(folder.write("bad.json", "{\"a\": ")), Exception);
}

}  // namespace
}  // namespace test
}  // namespace NEBU
