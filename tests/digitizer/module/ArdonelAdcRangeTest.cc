// The ADC range: the board's ADC rounds the raw count to the nearest whole
// count; charges beyond its largest count are held there and marked
// saturated.
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/digitizer/ArdonelTestSupport.hh"

namespace NEBU {
namespace test {
namespace {

constexpr int kIntMax = std::numeric_limits<int>::max();

Json::Value range_configuration(const Json::Value& range, bool zero_suppression,
                                double adc_factor) {
  Json::Value configuration = ModelConstants().configuration();
  if (!range.isNull()) configuration["V1724_ADC_Range_Max"] = range;
  configuration["Do_V1724_Zero_Suppression"] = zero_suppression;
  configuration["V1724_Zero_Suppression_Threshold"] = 10;
  configuration["KLadcConversionFactor"] = adc_factor;
  return configuration;
}

TEST(ArdonelAdcRange, ChargesBeyondTheRangeAreHeldAtItsTopAndMarked) {
  const struct {
    const char* name;
    bool zero_suppression;
    int npe;
    bool written;
    int charge;
    int saturated;
  } cases[] = {
      {"at the threshold", true, 20, false, 0, 0},
      {"a half count, rounded up above the threshold", true, 21, true, 11, 0},
      {"above the threshold", true, 22, true, 11, 0},
      {"at the top of the range", true, 200, true, 100, 0},
      {"a half count below the top, rounded onto it", true, 199, true, 100, 0},
      {"a half count beyond, rounded beyond", true, 201, true, 100, 1},
      {"one count beyond", true, 202, true, 100, 1},
      {"far beyond", true, kIntMax, true, 100, 1},
      {"negative, held at zero and not written", false, -50, false, 0, 0},
      {"small without zero suppression", false, 2, true, 1, 0},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    BornArdonel born({kl_cell(1, CLHEP::Hep3Vector())},
                     range_configuration(100, test_case.zero_suppression, 2.));
    const Json::Value kl = born.module.fill_kl_evt(4, {readout_record(7, 1, test_case.npe, "key")});
    if (!test_case.written) {
      EXPECT_EQ(kl, Json::Value(Json::arrayValue));
      continue;
    }
    Json::Value expected = assembled_digit(test_case.charge, "key", 7, 1, 4);
    expected["saturated"] = test_case.saturated;
    EXPECT_EQ(kl, json_array({expected}));
  }
}

TEST(ArdonelAdcRange, ARangeChangesOnlyTheWholeChargesBeyondIt) {
  std::vector<Json::Value> cells;
  Json::Value hits(Json::arrayValue);
  // With these constants 10 MeV in the middle of a cell gives some 3500
  // counts at each end: the deposits of 2 to 17 MeV fall on both sides of
  // the range. A factor of 1 makes every signal a whole count, which the
  // ADC's rounding and the plain truncation give alike.
  for (int cell = 0; cell < 16; ++cell) {
    cells.push_back(kl_cell(cell, CLHEP::Hep3Vector(0., 30. * cell, 0.)));
    hits.append(kl_hit(cell, 2. + cell, CLHEP::Hep3Vector(-300. + 40. * cell, 30. * cell, 0.)));
  }
  const int range = 4500;
  BornArdonel open(cells, range_configuration(Json::Value(), true, 1.));
  BornArdonel ranged(cells, range_configuration(range, true, 1.));
  Json::Value open_document = spill({hits});
  Json::Value ranged_document = spill({hits});
  seed_engine(31);
  open.module._process(&open_document);
  seed_engine(31);
  ranged.module._process(&ranged_document);

  const Json::Value& open_kl = open_document["recon_events"][0]["kl_event"]["kl_digits"]["kl"];
  const Json::Value& ranged_kl = ranged_document["recon_events"][0]["kl_event"]["kl_digits"]["kl"];
  ASSERT_EQ(ranged_kl.size(), open_kl.size());
  int saturated = 0;
  for (Json::ArrayIndex index = 0; index < open_kl.size(); ++index) {
    SCOPED_TRACE("digit " + std::to_string(index));
    Json::Value expected = open_kl[index];
    const int charge = expected["charge_pm"].asInt();
    expected["charge_pm"] = expected["charge_mm"] = std::min(charge, range);
    expected["saturated"] = charge > range ? 1 : 0;
    EXPECT_EQ(ranged_kl[index], expected);
    saturated += charge > range;
  }
  EXPECT_GT(saturated, 0);
  EXPECT_LT(saturated, static_cast<int>(open_kl.size()));
}

}  // namespace
}  // namespace test
}  // namespace NEBU
