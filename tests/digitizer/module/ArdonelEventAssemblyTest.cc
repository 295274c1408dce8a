// Event assembly: merge groups per cell and PMT, ADC values, zero
// suppression and the failures of the assembly constants.
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/digitizer/ArdonelTestSupport.hh"

namespace NEBU {
namespace test {
namespace {

// Feeds hand-made per-PMT records straight into fill_kl_evt and compares the digits it returns, so
// neither hits nor light transport play a part. Records that are not used yet are summed per cell
// and PMT, the sum is divided by the ADC factor and cut to an integer, and zero suppression
// decides whether a digit is written. Fixed cases pin down each rule, and random records are
// checked against a plain pairwise walk built on check_param. The remaining tests cover unusable
// constants, saturation at the integer limit and check_param itself.
const char* const kLocation = "Ardonel::fill_kl_evt";
constexpr int kIntMax = std::numeric_limits<int>::max();

// A per-PMT record as event assembly reads it; the key text names the record
// so that the output shows which record opened the group.
Json::Value pmt_record(int cell, int pmt, int npe, const std::string& key, int used = 0) {
  // isUsed is set explicitly because assembly skips a record whose flag is not 0; the default of 0
  // leaves the record free.
  Json::Value record = readout_record(cell, pmt, npe, key);
  record["isUsed"] = used;
  return record;
}

// A null ADC factor removes the key, so a test can ask for a missing factor as well as a bad one.
// The threshold and the factor are JSON values, not numbers, so that strings and out-of-range
// values can be passed too.
Json::Value assembly_configuration(bool zero_suppression, const Json::Value& threshold,
                                   const Json::Value& adc_factor) {
  Json::Value configuration = ModelConstants().configuration();
  configuration["Do_V1724_Zero_Suppression"] = zero_suppression;
  configuration["V1724_Zero_Suppression_Threshold"] = threshold;
  if (adc_factor.isNull())
    configuration.removeMember("KLadcConversionFactor");
  else
    configuration["KLadcConversionFactor"] = adc_factor;
  return configuration;
}

// Only cell 1 is in the geometry, yet the records name other cells as well: assembly takes cell
// and PMT from the records.
std::vector<Json::Value> cells() { return {kl_cell(1, CLHEP::Hep3Vector())}; }

// A group keeps the key and the place of its first free record, however far apart its members lie.
// In the interleaved case cell 5 PMT 1 collects 4 + 6 = 10 under key "a" and comes first, while
// cell 5 PMT 0 is a group of its own and comes last.
TEST(ArdonelEventAssembly, RecordsMergePerCellAndPmtInTheOrderOfTheirFirstRecords) {
  // Leaves the flag out entirely; the record must count as free, open the group and give it the
  // key "bare".
  Json::Value without_used_flag = pmt_record(4, 0, 2, "bare");
  without_used_flag.removeMember("isUsed");
  const struct {
    const char* name;
    double adc_factor;
    std::vector<Json::Value> records;
    std::vector<Json::Value> expected;
  } cases[] = {
      {"no records", 1., {}, {}},
      {"one record, ADC value truncated",
       4.,
       {pmt_record(3, 0, 30, "a")},
       {assembled_digit(7, "a", 3, 0, 42)}},
      {"groups that are not adjacent",
       1.,
       {pmt_record(3, 0, 10, "a"), pmt_record(3, 1, 5, "b"), pmt_record(3, 0, 20, "c")},
       {assembled_digit(30, "a", 3, 0, 42), assembled_digit(5, "b", 3, 1, 42)}},
      {"several groups interleaved",
       1.,
       {pmt_record(5, 1, 4, "a"), pmt_record(2, 0, 3, "b"), pmt_record(5, 1, 6, "c"),
        pmt_record(2, 0, 1, "d"), pmt_record(7, 0, 9, "e"), pmt_record(5, 0, 8, "f")},
       {assembled_digit(10, "a", 5, 1, 42), assembled_digit(4, "b", 2, 0, 42),
        assembled_digit(9, "e", 7, 0, 42), assembled_digit(8, "f", 5, 0, 42)}},
      {"records that arrive used neither open nor join",
       1.,
       {pmt_record(3, 0, 10, "a", 1), pmt_record(3, 0, 20, "b"), pmt_record(3, 0, 5, "c", 1),
        pmt_record(3, 0, 1, "d"), pmt_record(6, 1, 50, "e", 2)},
       {assembled_digit(21, "b", 3, 0, 42)}},
      {"a record without isUsed is free",
       1.,
       {without_used_flag, pmt_record(4, 0, 3, "x")},
       {assembled_digit(5, "bare", 4, 0, 42)}},
      {"a negative sum truncates toward zero and is never written",
       2.,
       {pmt_record(1, 0, -25, "a"), pmt_record(1, 1, 25, "b"), pmt_record(1, 1, -2, "c")},
       {assembled_digit(11, "b", 1, 1, 42)}},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    // Suppression is off here, so what drops a digit is only the rule that its value must be above
    // 0. The sum 30 over 4 is 7.5 and gives 7; -25 over 2 gives -12 and no digit; 25 - 2 = 23 over
    // 2 gives 11.
    BornArdonel born(cells(), assembly_configuration(false, 0, test_case.adc_factor));
    EXPECT_EQ(born.module.fill_kl_evt(42, test_case.records), json_array(test_case.expected));
  }
}

// Assembly as the pairwise walk over the records does it: every free record
// opens a group and takes in every later free record that check_param pairs
// with it.
Json::Value pairwise_assembly(const KLDocumentDigitizer& module, int event_number,
                              std::vector<Json::Value> records, double adc_factor) {
  // The records were passed by value, so the flags set below stay in this copy and the caller's
  // records remain as they were.
  Json::Value kl(Json::arrayValue);
  for (std::size_t first = 0; first < records.size(); ++first) {
    // This test is needed because check_param looks only at the other record's flag and would let
    // a used record open a group.
    if (records[first]["isUsed"].asInt() != 0) continue;
    int sum = records[first]["npe"].asInt();
    for (std::size_t other = first + 1; other < records.size(); ++other)
      if (module.check_param(&records[first], &records[other])) {
        sum += records[other]["npe"].asInt();
        // Marking the joined record keeps it out of later groups: check_param refuses it as the
        // other record, and the outer loop skips it as an opener.
        records[other]["isUsed"] = 1;
      }
    // The cast drops the fraction toward zero, so a sum of -5 over 3 gives -1 and 2 over 3 gives
    // 0; neither is written. The sums in the test below stay within 39 * 60 = 2340, so no
    // saturation is needed here.
    const int adc = static_cast<int>(sum / adc_factor);
    if (0 < adc)
      kl.append(assembled_digit(adc, records[first]["kl_key"].asString(),
                                records[first]["cell"].asInt(), records[first]["pmt"].asInt(),
                                event_number));
    records[first]["isUsed"] = 1;
  }
  return kl;
}

// The walk above serves as the reference for fill_kl_evt. The fixed seed makes a failure
// repeatable, and both sides get the same records.
TEST(ArdonelEventAssembly, MergingAgreesWithThePairwiseWalk) {
  const double adc_factor = 3.;
  BornArdonel born(cells(), assembly_configuration(false, 0, adc_factor));
  std::mt19937 random(77);
  // Seven cells with two PMTs make at most 14 groups, so longer lists are bound to hold records
  // that merge. About one record in six arrives used, and npe reaches below 0 so that some sums
  // can be negative.
  std::uniform_int_distribution<int> cell(-2, 4), pmt(0, 1), npe(-5, 60), used(0, 5);
  for (int event = 0; event < 200; ++event) {
    std::vector<Json::Value> records;
    // The lengths run from 0 to 39 and repeat five times over the 200 events, so the empty list is
    // covered as well.
    const int count = event % 40;
    records.reserve(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index)
      records.push_back(pmt_record(cell(random), pmt(random), npe(random),
                                   "record " + std::to_string(index), used(random) == 0));
    EXPECT_EQ(born.module.fill_kl_evt(event, records),
              pairwise_assembly(born.module, event, records, adc_factor))
        << "event " << event;
  }
}

// When on, the value must be greater than the threshold, so 10 fails against 10 and 11 passes.
// When off, it must be greater than 0. The threshold -0.5 becomes 0 before the comparison; taken
// as it stands, it would let the value 0 through.
TEST(ArdonelEventAssembly, ZeroSuppressionDropsValuesNotAboveTheThreshold) {
  const struct {
    const char* name;
    bool zero_suppression;
    Json::Value threshold;
    int npe;
    bool written;
  } cases[] = {
      {"on, at the threshold", true, 10, 10, false},
      {"on, above the threshold", true, 10, 11, true},
      {"on, the threshold read as an integer (-0.5 is 0)", true, -0.5, 0, false},
      {"off, zero", false, 1000, 0, false},
      {"off, one", false, 1000, 1, true},
      {"off, the threshold is not read", false, "not a number", 1, true},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    // With an ADC factor of 1 the record's npe is the ADC value, so the cases can state it
    // directly.
    BornArdonel born(cells(),
                     assembly_configuration(test_case.zero_suppression, test_case.threshold, 1.));
    const Json::Value kl = born.module.fill_kl_evt(3, {pmt_record(2, 1, test_case.npe, "k")});
    EXPECT_EQ(kl, test_case.written ? json_array({assembled_digit(test_case.npe, "k", 2, 1, 3)})
                                    : Json::Value(Json::arrayValue));
  }
}

// The switch and the threshold are checked on entry, even without records, while the ADC factor
// matters only once there is a group to convert.
TEST(ArdonelEventAssembly, MissingOrUnusableAssemblyConstantsFail) {
  const std::vector<Json::Value> records = {pmt_record(2, 0, 9, "k")};
  const std::vector<Json::Value> used_only = {pmt_record(2, 0, 9, "k", 1)};
  Json::Value no_switch = assembly_configuration(true, 5, 1.);
  no_switch.removeMember("Do_V1724_Zero_Suppression");
  // The threshold must be present even with suppression off, as it is here. Only its value goes
  // unread then, which is why the test above can pass text for it.
  Json::Value no_threshold = assembly_configuration(false, 5, 1.);
  no_threshold.removeMember("V1724_Zero_Suppression_Threshold");
  // Sets the switch to a value of any JSON type, which the bool parameter of
  // assembly_configuration cannot carry.
  const auto switch_of = [](const Json::Value& value) {
    Json::Value configuration = assembly_configuration(false, 5, 1.);
    configuration["Do_V1724_Zero_Suppression"] = value;
    return configuration;
  };
  const struct {
    const char* name;
    Json::Value configuration;
    std::vector<Json::Value> records;
    const char* message;
  } cases[] = {
      {"no switch, no records", no_switch, {}, "Could not find Do_V1724_Zero_Suppression"},
      {"no threshold, no records",
       no_threshold,
       {},
       "Could not find V1724_Zero_Suppression_Threshold"},
      {"no ADC factor", assembly_configuration(false, 0, Json::Value()), records,
       "Could not find KLadcConversionFactor in config"},
      {"ADC factor zero", assembly_configuration(false, 0, 0.), records,
       "KLadcConversionFactor in config must be finite and not zero, not 0"},
      {"ADC factor written as an integer zero", assembly_configuration(false, 0, 0), records,
       "KLadcConversionFactor in config must be finite and not zero, not 0"},
      {"ADC factor a string", assembly_configuration(false, 0, "500"), records,
       "KLadcConversionFactor in config is \"500\", not a number"},
      {"switch a string, no records",
       switch_of("yes"),
       {},
       "Do_V1724_Zero_Suppression in config is \"yes\", not a boolean"},
      {"switch an array, no records",
       switch_of(parse("[true]")),
       {},
       "Do_V1724_Zero_Suppression in config is [true], not a boolean"},
      {"threshold a string, no records",
       assembly_configuration(true, "10", 1.),
       {},
       "V1724_Zero_Suppression_Threshold in config is \"10\", not an integer"},
      {"threshold beyond the range", assembly_configuration(true, parse("1e12"), 1.), records,
       "V1724_Zero_Suppression_Threshold in config is 1000000000000.0, not an integer within the "
       "32-bit range"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    BornArdonel born(cells(), test_case.configuration);
    EXPECT_TRUE(throws_exception([&] { born.module.fill_kl_evt(0, test_case.records); },
                                 test_case.message, kLocation));
  }
  // Without a merge group the ADC factor is not needed.
  BornArdonel without_factor(cells(), assembly_configuration(false, 0, Json::Value()));
  EXPECT_EQ(without_factor.module.fill_kl_evt(0, {}), Json::Value(Json::arrayValue));
  // A list of used records alone opens no group, so the missing factor is not noticed here either.
  EXPECT_EQ(without_factor.module.fill_kl_evt(0, used_only), Json::Value(Json::arrayValue));
}

// Two limits are tested apart. Adding kIntMax to itself must stop at kIntMax instead of wrapping
// to a negative sum, and 10000000 / 0.001 = 1e10 must be held at 2147483647 when it is turned into
// an int.
TEST(ArdonelEventAssembly, SumsAndAdcValuesSaturate) {
  const struct {
    const char* name;
    double adc_factor;
    std::vector<Json::Value> records;
    int adc;
  } cases[] = {
      {"sum beyond the range",
       1.,
       {pmt_record(1, 0, kIntMax, "a"), pmt_record(1, 0, kIntMax, "b")},
       kIntMax},
      {"quotient beyond the range", 1.e-3, {pmt_record(1, 0, 10000000, "a")}, kIntMax},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    BornArdonel born(cells(), assembly_configuration(false, 0, test_case.adc_factor));
    EXPECT_EQ(born.module.fill_kl_evt(1, test_case.records),
              json_array({assembled_digit(test_case.adc, "a", 1, 0, 1)}));
  }
}

TEST(ArdonelEventAssembly, CheckParamComparesCellPmtAndTheOthersFlag) {
  BornArdonel born(cells(), ModelConstants().configuration());
  const struct {
    const char* name;
    Json::Value first;
    Json::Value other;
    bool same;
  } cases[] = {
      {"same cell and PMT, other free", pmt_record(3, 1, 0, ""), pmt_record(3, 1, 5, ""), true},
      {"the first's own flag is not looked at", pmt_record(3, 1, 0, "", 1), pmt_record(3, 1, 5, ""),
       true},
      {"other used", pmt_record(3, 1, 0, ""), pmt_record(3, 1, 5, "", 1), false},
      {"other cell", pmt_record(3, 1, 0, ""), pmt_record(4, 1, 5, ""), false},
      {"other PMT", pmt_record(3, 1, 0, ""), pmt_record(3, 0, 5, ""), false},
  };
  // Each case is copied, because check_param takes pointers to records it may change and the table
  // is const.
  for (auto test_case : cases) {
    SCOPED_TRACE(test_case.name);
    EXPECT_EQ(born.module.check_param(&test_case.first, &test_case.other), test_case.same);
  }
  // All five members are read, even once the cells differ.
  Json::Value first(Json::objectValue), other(Json::objectValue);
  // Only the cells are set, and they differ. Looking up an absent member of a non-const
  // Json::Value adds it as null, so the names found afterwards show which members were read: cell
  // and pmt of the first record, and isUsed as well of the other.
  first["cell"] = 1;
  other["cell"] = 2;
  EXPECT_FALSE(born.module.check_param(&first, &other));
  EXPECT_EQ(first.getMemberNames(), (std::vector<std::string>{"cell", "pmt"}));
  EXPECT_EQ(other.getMemberNames(), (std::vector<std::string>{"cell", "isUsed", "pmt"}));
}

}  // namespace
}  // namespace test
}  // namespace NEBU
