// The PMT's non-linearity: a channel's sum of s photoelectrons gives
// N (1 - exp(-s / N)) at the anode, before the ADC and its range.
#include <vector>

#include <gtest/gtest.h>

#include "tests/digitizer/ArdonelTestSupport.hh"

namespace NEBU {
namespace test {
namespace {

TEST(ArdonelNonLinearity, TheAnodeFlattensTheSumBeforeTheAdc) {
  // The model's gain is 100: a sum of 100 s is s photoelectrons; N is 1000.
  const struct {
    const char* name;
    bool ranged;
    std::vector<int> sums;
    bool written;
    int charge;
    int saturated;
  } cases[] = {
      // 100 (1 - exp(-1/1000)) 1000 = 99.950017.
      {"one photoelectron, a little short", false, {100}, true, 99, 0},
      // 100000 (1 - 1/e) = 63212.056.
      {"N photoelectrons give 1 - 1/e of them", false, {100000}, true, 63212, 0},
      {"the sum of the hits, not each", false, {50000, 50000}, true, 63212, 0},
      {"far beyond N, N", false, {10000000}, true, 100000, 0},
      {"nothing gives nothing", false, {0}, false, 0, 0},
      // The range of 70000 above a pedestal of 100 would hold 100000.
      {"under the range what linear would saturate", true, {100000}, true, 63212, 0},
      {"beyond the range, held", true, {10000000}, true, 69900, 1},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    Json::Value configuration = ModelConstants().configuration();
    configuration["KLpmtLinearityLimit"] = 1000.;
    if (test_case.ranged) {
      configuration["V1724_ADC_Range_Max"] = 70000;
      configuration["V1724_Pedestal"] = 100;
    }
    BornArdonel born(stacked_cells(1), configuration);
    std::vector<Json::Value> records;
    for (const int sum : test_case.sums) records.push_back(readout_record(0, 1, sum, "k"));
    const Json::Value kl = born.module.fill_kl_evt(0, records);
    if (!test_case.written) {
      EXPECT_EQ(kl, Json::Value(Json::arrayValue));
      continue;
    }
    Json::Value expected = assembled_digit(test_case.charge, "k", 0, 1, 0);
    if (test_case.ranged) expected["saturated"] = test_case.saturated;
    EXPECT_EQ(kl, json_array({expected}));
  }
}

}  // namespace
}  // namespace test
}  // namespace NEBU
