// The realistic datacards shipped in share/: every readout effect on, with
// values that suit the shipped detector and its calibration file.
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "tests/digitizer/ArdonelTestSupport.hh"
#include "tests/support/DatacardsFile.hh"

namespace NEBU {
namespace test {
namespace {

const std::string kShareDir = ARDONEL_SHARE_DIR;

// The datacards as a run hands them over: file names beside the datacards.
Json::Value realistic_datacards() {
  Json::Value datacards = DatacardsFile::read(kShareDir + "/datacards-realistic.json");
  datacards["KLcalibrationFilename"] =
      kShareDir + "/" + datacards["KLcalibrationFilename"].asString();
  return datacards;
}

TEST(ArdonelRealisticDatacards, EveryEffectIsOnWithValuesOfTheShippedBoard) {
  const Json::Value datacards = realistic_datacards();
  // A 14-bit ADC, a baseline well inside it, a few counts of noise and a
  // threshold of at least three of them.
  EXPECT_EQ(datacards["V1724_ADC_Range_Max"].asInt(), (1 << 14) - 1);
  EXPECT_GE(datacards["V1724_Pedestal"].asInt(), 50);
  EXPECT_LE(datacards["V1724_Pedestal"].asInt(), 200);
  const double noise = datacards["V1724_Noise_Sigma"].asDouble();
  EXPECT_GE(noise, 1.);
  EXPECT_LE(noise, 10.);
  EXPECT_TRUE(datacards["Do_V1724_Zero_Suppression"].asBool());
  EXPECT_GE(datacards["V1724_Zero_Suppression_Threshold"].asInt(), 3. * noise);
  EXPECT_GT(datacards["KLgainMiscalibrationSpread"].asDouble(), 0.);
  EXPECT_LE(datacards["KLgainMiscalibrationSpread"].asDouble(), 0.05);
  EXPECT_TRUE(datacards["KLmiscalibrationSeed"].isInt());
  // Light in the fibres at a little more than half its speed in vacuum.
  EXPECT_GE(datacards["KLfibreLightSpeed"].asDouble(), 150.);
  EXPECT_LE(datacards["KLfibreLightSpeed"].asDouble(), 200.);
  EXPECT_GT(datacards["KLtimeResolution"].asDouble(), 0.);
  EXPECT_LE(datacards["KLtimeResolution"].asDouble(), 1.);
  EXPECT_LT(datacards["V1724_TDC_Bin_Width"].asDouble(), datacards["KLtimeResolution"].asDouble());
  // A photoelectron's start wanders by a few ns: the scintillator's decay.
  EXPECT_GT(datacards["KLtimeResolutionStochastic"].asDouble(), 0.5);
  EXPECT_LE(datacards["KLtimeResolutionStochastic"].asDouble(), 5.);
  // The gate opens at the event's start and lasts some hundred ns.
  EXPECT_EQ(datacards["KLtimeWindowStart"].asDouble(), 0.);
  EXPECT_GE(datacards["KLtimeWindowEnd"].asDouble(), 100.);
  EXPECT_LE(datacards["KLtimeWindowEnd"].asDouble(), 1000.);
  EXPECT_TRUE(datacards["KLpmtGainPerPhotoelectron"].asBool());
  // The PMT departs from linearity by between 0.5% and 10% at the top of
  // the ADC's range, s / 2N.
  const double top =
      (datacards["V1724_ADC_Range_Max"].asDouble() - datacards["V1724_Pedestal"].asDouble()) *
      datacards["KLadcConversionFactor"].asDouble() / datacards["KLpmtGain"].asDouble();
  EXPECT_GE(datacards["KLpmtLinearityLimit"].asDouble(), 5. * top);
  EXPECT_LE(datacards["KLpmtLinearityLimit"].asDouble(), 100. * top);
  EXPECT_TRUE(datacards["KLtruthLinks"].asBool());

  std::ifstream file(datacards["KLcalibrationFilename"].asString());
  const Json::Value calibration =
      parse(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
  int dead = 0, gains = 0;
  for (const Json::Value& entry : calibration["channels"]) {
    dead += entry.get("dead", false).asBool();
    if (entry.isMember("gain")) {
      ++gains;
      EXPECT_NEAR(entry["gain"].asDouble(), 1., 0.15);
    }
    if (entry.isMember("noise")) {
      EXPECT_GE(entry["threshold"].asInt(), 3. * entry["noise"].asDouble());
    }
  }
  EXPECT_GE(dead, 2);
  EXPECT_GE(gains, 3);
}

TEST(ArdonelRealisticDatacards,
     AMinimumIonisingParticleReadsAsWithTheDefaultsAndADepositTooLargeSaturates) {
  const Json::Value realistic = realistic_datacards();
  KLDocumentDigitizer module;
  module.birth(json_text(realistic));
  KLDocumentDigitizer plain;
  plain.birth(json_text(DatacardsFile::read(kShareDir + "/datacards.json")));

  // Cell 12 sits at y = -105 mm, its PMTs 500 mm to either side in x.
  const struct {
    const char* name;
    double energy;
    double x;
  } cases[] = {{"10 MeV in the middle", 10., 0.}, {"200 MeV next to PMT 0", 200., -490.}};
  int saturated = 0;
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    Json::Value hits(Json::arrayValue);
    hits.append(kl_hit(12, test_case.energy, CLHEP::Hep3Vector(test_case.x, -105., 0.)));
    Json::Value document = spill({hits});
    Json::Value plain_document = spill({hits});
    seed_engine(4);
    module._process(&document);
    seed_engine(4);
    plain._process(&plain_document);
    const Json::Value& kl = document["recon_events"][0]["kl_event"]["kl_digits"]["kl"];
    const Json::Value& plain_kl = plain_document["recon_events"][0]["kl_event"]["kl_digits"]["kl"];
    ASSERT_GE(kl.size(), 2u);
    for (Json::ArrayIndex pmt = 0; pmt < 2; ++pmt) {
      SCOPED_TRACE("PMT " + std::to_string(pmt));
      EXPECT_EQ(kl[pmt]["cell"].asInt(), 12);
      EXPECT_EQ(kl[pmt]["pmt"].asInt(), static_cast<int>(pmt));
      const int plain_charge = plain_kl[pmt]["charge_pm"].asInt();
      const int range_above_pedestal = 16383 - 100;
      if (plain_charge < range_above_pedestal - 200) {
        // A few per cent of miscalibration and a few counts of noise.
        EXPECT_NEAR(kl[pmt]["charge_pm"].asInt(), plain_charge, 0.1 * plain_charge + 20);
        EXPECT_EQ(kl[pmt]["saturated"].asInt(), 0);
      } else {
        EXPECT_EQ(kl[pmt]["charge_pm"].asInt(), range_above_pedestal);
        EXPECT_EQ(kl[pmt]["saturated"].asInt(), 1);
        ++saturated;
      }
      EXPECT_TRUE(kl[pmt]["time"].isDouble());
      ASSERT_EQ(kl[pmt]["hits"].size(), 1u);
      EXPECT_EQ(kl[pmt]["hits"][0]["hit"].asInt(), 0);
    }
  }
  EXPECT_GT(saturated, 0);
}

}  // namespace
}  // namespace test
}  // namespace NEBU
