// Truth links: each digit names the hits of its channel with the amplified
// count each gave it; and, with every readout effect on, spill processing
// and the framework's record operations still give the same digits.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/digitizer/ArdonelTestSupport.hh"

namespace NEBU {
namespace test {
namespace {

// Events of hits that share cells, on `cells` cells.
std::vector<Json::Value> crowded_events(int cells, int events) {
  // How often a cell is shared depends on `cells`. With 4, hits 0 and 2 always meet: event 1 puts
  // its four hits on cells 1, 3, 1, 3. With 5, the step of 2 visits every cell before it repeats,
  // so only events of six or seven hits share one.
  std::vector<Json::Value> hit_lists;
  hit_lists.reserve(static_cast<std::size_t>(events));
  for (int event = 0; event < events; ++event) {
    Json::Value hits(Json::arrayValue);
    for (int hit = 0; hit < 3 + event % 5; ++hit) {
      const int cell = (event + 2 * hit) % cells;
      hits.append(kl_hit(cell, 0.5 + hit, CLHEP::Hep3Vector(-400. + 90. * hit, 30. * cell, 0.)));
    }
    hit_lists.push_back(hits);
  }
  return hit_lists;
}

// Runs the same hits twice from one seed, through _process and then through make_kl_digits, whose
// records still stand one per hit and PMT, and rebuilds from those records the links each digit
// should carry.
TEST(ArdonelTruthLinks, EachDigitListsTheHitsOfItsChannelAndTheirCountsAddUpToItsSum) {
  const int cells = 4;
  Json::Value configuration = ModelConstants().configuration();
  configuration["KLtruthLinks"] = true;
  BornArdonel born(stacked_cells(cells), configuration);
  const std::vector<Json::Value> hit_lists = crowded_events(cells, 30);
  Json::Value document = spill(hit_lists);
  seed_engine(71);
  born.module._process(&document);

  // The per-PMT counts of every hit, with the same draws.
  seed_engine(71);
  Json::Value scratch(Json::objectValue);
  int shared = 0;
  for (Json::ArrayIndex event = 0; event < hit_lists.size(); ++event) {
    SCOPED_TRACE("event " + std::to_string(event));
    // One call per event, in event order and without reseeding: each event's draws start where the
    // last one's ended, so a skipped or reordered call would shift the counts of all later events.
    const std::vector<Json::Value> records = born.module.make_kl_digits(hit_lists[event], scratch);
    std::map<std::pair<int, int>, Json::Value> expected_links;
    for (const Json::Value& record : records) {
      Json::Value link(Json::objectValue);
      link["hit"] = record["hit"];
      link["npe"] = record["npe"];
      // The lookup creates a null value for a new channel, made an array below. Links are appended
      // in record order, which matters because comparing JSON arrays compares their order too.
      Json::Value& links = expected_links[{record["cell"].asInt(), record["pmt"].asInt()}];
      if (links.isNull()) links = Json::Value(Json::arrayValue);
      links.append(link);
    }
    const Json::Value& kl = document["recon_events"][event]["kl_event"]["kl_digits"]["kl"];
    ASSERT_GT(kl.size(), 0u);
    for (const Json::Value& digit : kl) {
      const Json::Value& links = digit["hits"];
      const std::pair<int, int> channel(digit["cell"].asInt(), digit["pmt"].asInt());
      EXPECT_EQ(links, expected_links[channel]);
      // An ADC factor of 1: the charge is the merged count itself.
      int sum = 0;
      for (const Json::Value& link : links) sum += link["npe"].asInt();
      EXPECT_EQ(sum, digit["charge_pm"].asInt());
      shared += links.size() > 1;
    }
  }
  // Without channels of several hits, the sums above would hold trivially, one link against one
  // charge.
  EXPECT_GT(shared, 10) << "the events should have had channels of several hits";
}

// Takes a born module because the calibration file is written into its folder. The entries name
// cells 1 to 3, so the stack needs at least four cells for each to have a channel.
Json::Value every_effect(const BornArdonel& born) {
  Json::Value configuration = ModelConstants().configuration();
  configuration["Do_V1724_Zero_Suppression"] = true;
  configuration["V1724_Zero_Suppression_Threshold"] = 6;
  configuration["KLadcConversionFactor"] = 8.;
  configuration["V1724_ADC_Range_Max"] = 400;
  configuration["V1724_Pedestal"] = 100;
  configuration["V1724_Noise_Sigma"] = 4.;
  configuration["KLgainMiscalibrationSpread"] = 0.1;
  configuration["KLmiscalibrationSeed"] = 3;
  configuration["KLfibreLightSpeed"] = 170.;
  configuration["KLtimeResolution"] = 0.2;
  configuration["V1724_TDC_Bin_Width"] = 0.05;
  configuration["KLtruthLinks"] = true;
  configuration["KLcalibrationFilename"] =
      born.folder.write("calibration.json",
                        R"({"channels": [{"cell": 1, "pmt": 0, "dead": true},
                       {"cell": 2, "pmt": 1, "gain": 1.3, "noise": 6, "threshold": 20},
                       {"cell": 3, "pmt": 0, "pedestal": 80}]})");
  return configuration;
}

TEST(ArdonelTruthLinks, WithEveryEffectOnProcessingAgreesWithTheRecordOperations) {
  const int cells = 5;
  BornArdonel born(stacked_cells(cells), ModelConstants().configuration());
  // A second birth on the same module: every_effect needs the folder of an existing BornArdonel,
  // so the first birth uses the plain constants.
  born.module.birth(born.datacards(every_effect(born)));
  std::vector<Json::Value> hit_lists = crowded_events(cells, 40);
  // A null in place of an array of hits: both paths must accept it and leave the engine in the
  // same state for event 8.
  hit_lists[7] = Json::Value();
  Json::Value document = spill(hit_lists);
  seed_engine(19);
  born.module._process(&document);

  seed_engine(19);
  Json::Value scratch(Json::objectValue);
  int noise_digits = 0, saturated = 0, timed = 0;
  for (Json::ArrayIndex event = 0; event < hit_lists.size(); ++event) {
    SCOPED_TRACE("event " + std::to_string(event));
    // Records are made and filled within one event before the next begins. Filling can draw too,
    // for noise, so making all the records first would change the order of the draws.
    const Json::Value expected = born.module.fill_kl_evt(
        static_cast<int>(event), born.module.make_kl_digits(hit_lists[event], scratch));
    const Json::Value& kl = document["recon_events"][event]["kl_event"]["kl_digits"]["kl"];
    EXPECT_EQ(kl, expected);
    for (const Json::Value& digit : kl) {
      EXPECT_FALSE(digit["cell"].asInt() == 1 && digit["pmt"].asInt() == 0) << "a dead channel";
      // No links means that noise alone lifted the channel into the output.
      noise_digits += digit["hits"].empty();
      saturated += digit["saturated"].asInt();
      timed += digit.isMember("time");
      // Only a digit of photoelectrons has a time.
      int photoelectrons = 0;
      // A link may carry a count of 0, so having links is not enough for a time: at least one must
      // be positive.
      for (const Json::Value& link : digit["hits"]) photoelectrons += link["npe"].asInt() > 0;
      EXPECT_EQ(digit.isMember("time"), photoelectrons > 0);
    }
  }
  // These show that the sample really contained noise digits, saturation and times, so the
  // comparisons covered them.
  EXPECT_GT(noise_digits, 0);
  EXPECT_GT(saturated, 0);
  EXPECT_GT(timed, 0);
}

TEST(ArdonelTruthLinks, FillKlEvtNeedsEachRecordsHit) {
  Json::Value configuration = ModelConstants().configuration();
  configuration["KLtruthLinks"] = true;
  BornArdonel born(stacked_cells(2), configuration);
  Json::Value linked = readout_record(1, 0, 30, "k");
  // Index 4 with a single record: the index is carried into the link as given, not checked against
  // the number of records.
  linked["hit"] = 4;
  Json::Value expected = assembled_digit(30, "k", 1, 0, 2);
  expected["hits"] = parse(R"([{"hit": 4, "npe": 30}])");
  EXPECT_EQ(born.module.fill_kl_evt(2, {linked}), json_array({expected}));

  // Differs from the accepted record in `hit` alone, so nothing else can cause the refusal.
  Json::Value negative = linked;
  negative["hit"] = -1;
  const struct {
    const char* name;
    Json::Value record;
    const char* message;
  } cases[] = {
      {"no hit", readout_record(1, 0, 30, "k"),
       "KL digit record 0: \"hit\" is null, not a hit index"},
      {"a negative hit", negative, "KL digit record 0: \"hit\" is -1, not a hit index"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    EXPECT_TRUE(throws_exception([&] { born.module.fill_kl_evt(0, {test_case.record}); },
                                 test_case.message, "Ardonel::fill_kl_evt"));
  }
}

}  // namespace
}  // namespace test
}  // namespace NEBU
