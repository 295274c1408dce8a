// Spill processing: the walk over the events of a spill and where their KL
// digits go in the document.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ArdonelTestSupport.hh"

namespace NEBU {
namespace test {
namespace {

// Runs `_process` on small spill documents and compares the whole resulting JSON with a reference.
// That reference is either what `make_kl_digits` and `fill_kl_evt` return when called directly, or
// a copy of the document taken before the call. Each test builds its own module on the same three
// cells, with zero suppression switched on. Random draws come from one shared engine, so a test
// that compares digits from two runs must seed it equally before each and keep the order of the
// calls.
const char* const kSanityLocation = "Ardonel::check_sanity_mc";

std::vector<Json::Value> three_cells() {
  return {kl_cell(0, CLHEP::Hep3Vector(0., -30., 0.)), kl_cell(1, CLHEP::Hep3Vector()),
          kl_cell(2, CLHEP::Hep3Vector(0., 30., 0.))};
}

// Starts from the complete set of keys, in which suppression is off and the ADC factor is 1, and
// overrides just what these tests need.
Json::Value processing_configuration() {
  Json::Value configuration = ModelConstants().configuration();
  configuration["Do_V1724_Zero_Suppression"] = true;
  configuration["V1724_Zero_Suppression_Threshold"] = 2;
  configuration["KLadcConversionFactor"] = 50.;
  return configuration;
}

// Starting from an array value makes an empty list come out as `[]`, not null; `spill` takes null
// to mean an event without "kl_hits".
Json::Value hits_of(const std::vector<Json::Value>& hits) {
  Json::Value list(Json::arrayValue);
  for (const Json::Value& hit : hits) list.append(hit);
  return list;
}

// Repeated cells merge; the faint hit on cell 2 falls below the threshold.
Json::Value busy_event() {
  // Cells 0 and 1 are each hit twice with other hits in between, so a merge of neighbouring
  // records alone would not be enough.
  return hits_of({kl_hit(1, 2., CLHEP::Hep3Vector(-200., 0., 0.)),
                  kl_hit(0, 1., CLHEP::Hep3Vector(300., -30., 0.)),
                  kl_hit(1, 0.5, CLHEP::Hep3Vector(450., 0., 0.)),
                  kl_hit(2, 0.001, CLHEP::Hep3Vector(0., 30., 0.)),
                  kl_hit(0, 3., CLHEP::Hep3Vector(-10., -30., 0.))});
}

// Reading through a const document matters: a missing step gives null, where the non-const
// `operator[]` would insert it and alter the document under test.
const Json::Value& kl_of(const Json::Value& document, Json::ArrayIndex event) {
  return document["recon_events"][event]["kl_event"]["kl_digits"]["kl"];
}

// Replays the spill event by event from the same seed. Events 0 and 4 have equal hits but use
// different stretches of the random sequence, so a skipped, extra or reordered draw shows up in
// later events.
TEST(ArdonelSpillProcessing, EachEventGetsTheDigitsOfItsOwnHitsInEventOrder) {
  BornArdonel born(three_cells(), processing_configuration());
  const std::vector<Json::Value> hit_lists = {
      busy_event(), Json::Value(), hits_of({kl_hit(2, 4., CLHEP::Hep3Vector(100., 30., 0.))}),
      Json::Value(Json::arrayValue), busy_event()};
  Json::Value document = spill(hit_lists);
  seed_engine(99);
  born.module._process(&document);

  seed_engine(99);
  // Takes whatever `make_kl_digits` writes to its document argument, leaving `document` as
  // `_process` left it.
  Json::Value scratch(Json::objectValue);
  bool some_written = false, some_dropped = false;
  for (Json::ArrayIndex event = 0; event < hit_lists.size(); ++event) {
    SCOPED_TRACE("event " + std::to_string(event));
    const std::vector<Json::Value> records = born.module.make_kl_digits(hit_lists[event], scratch);
    const Json::Value expected = born.module.fill_kl_evt(static_cast<int>(event), records);
    EXPECT_EQ(kl_of(document, event), expected);
    // Counts each cell and PMT pair once. Repeated hits shrink the records to channels by merging,
    // so fewer digits than channels means that suppression dropped some.
    std::set<std::pair<int, int>> channels;
    for (const Json::Value& record : records)
      channels.emplace(record["cell"].asInt(), record["pmt"].asInt());
    some_written = some_written || expected.size() > 0;
    some_dropped = some_dropped || expected.size() < channels.size();
  }
  // Without this check the comparisons above could pass on a spill that never exercises one of the
  // two outcomes.
  EXPECT_TRUE(some_written && some_dropped) << "the spill should both write and drop digits";
  EXPECT_EQ(document["recon_events"].size(), hit_lists.size());
  EXPECT_EQ(document["daq_event_type"], Json::Value("physics_event"));
  EXPECT_EQ(document["run_number"], Json::Value(7));
}

TEST(ArdonelSpillProcessing, NewReconEventsHoldOnlyThePathToTheDigits) {
  BornArdonel born(three_cells(), processing_configuration());
  Json::Value document = spill({Json::Value(), Json::Value(Json::arrayValue)});
  born.module._process(&document);
  Json::Value empty_entry(Json::objectValue);
  empty_entry["kl_event"]["kl_digits"]["kl"] = Json::Value(Json::arrayValue);
  Json::Value expected_recon(Json::arrayValue);
  expected_recon.append(empty_entry);
  expected_recon.append(empty_entry);
  EXPECT_EQ(document["recon_events"], expected_recon);
  // No hit, no event-type mark.
  EXPECT_FALSE(document.isMember("daq_event_type"));
}

TEST(ArdonelSpillProcessing, ExistingReconEventsKeepEverythingButTheirDigits) {
  BornArdonel born(three_cells(), processing_configuration());
  Json::Value document = spill({busy_event(), Json::Value()});
  Json::Value& recon = document["recon_events"];
  // Five entries for two events: entries 2 to 4 have no matching event and must survive as well.
  for (int entry = 0; entry < 5; ++entry) recon[entry]["entry_member"] = entry;
  recon[0]["kl_event"]["kl_digits"]["kl"] = "old digits";
  recon[0]["kl_event"]["kl_digits"]["other_digits"] = 1;
  recon[1]["kl_event"]["kl_other"] = true;
  // Event 0 has hits, yet a type that is already set must not become "physics_event".
  document["daq_event_type"] = "calibration_event";
  const Json::Value before = document;

  born.module._process(&document);
  Json::Value expected = before;
  // The digits depend on random draws, so they are copied from the result. The comparison then
  // covers everything around them, and the last two checks cover the digits themselves.
  expected["recon_events"][0]["kl_event"]["kl_digits"]["kl"] = kl_of(document, 0);
  expected["recon_events"][1]["kl_event"]["kl_digits"]["kl"] = Json::Value(Json::arrayValue);
  EXPECT_EQ(document, expected);
  EXPECT_TRUE(kl_of(document, 0).isArray());
  EXPECT_GT(kl_of(document, 0).size(), 0u);
}

// The second run meets the entries of the first. With equal seeds the documents match only if
// digits are replaced; appending would double them.
TEST(ArdonelSpillProcessing, ProcessingAgainReplacesTheDigits) {
  BornArdonel born(three_cells(), processing_configuration());
  Json::Value document = spill({busy_event(), busy_event()});
  seed_engine(4);
  born.module._process(&document);
  const Json::Value once = document;
  seed_engine(4);
  born.module._process(&document);
  EXPECT_EQ(document, once);
}

// With no events to walk, not even an empty "recon_events" may be added.
TEST(ArdonelSpillProcessing, SpillsWithoutEventsAreLeftAsTheyAre) {
  BornArdonel born(three_cells(), processing_configuration());
  Json::Value document = spill({});
  const Json::Value before = document;
  born.module._process(&document);
  EXPECT_EQ(document, before);
}

TEST(ArdonelSpillProcessing, SpillsWithoutAnEventArrayFailUnchanged) {
  BornArdonel born(three_cells(), processing_configuration());
  const struct {
    const char* name;
    Json::Value mc_events;
    // Tells a missing member from one that is present but null, since `mc_events` is null in both
    // cases and the expected messages differ.
    bool present;
    const char* message;
  } cases[] = {
      {"no mc_events", Json::Value(), false, "Missing MC branch from data"},
      {"an object", Json::Value(Json::objectValue), true, "MC branch isn't an array"},
      {"a number", Json::Value(3), true, "MC branch isn't an array"},
      {"null", Json::Value(), true, "MC branch isn't an array"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    Json::Value document(Json::objectValue);
    document["spill_number"] = 2;
    if (test_case.present) document["mc_events"] = test_case.mc_events;
    const Json::Value before = document;
    EXPECT_TRUE(throws_exception([&] { born.module._process(&document); }, test_case.message,
                                 kSanityLocation));
    EXPECT_EQ(document, before);
    EXPECT_TRUE(throws_exception([&] { born.module.check_sanity_mc(document); }, test_case.message,
                                 kSanityLocation));
  }
  const Json::Value good = spill({busy_event()});
  EXPECT_EQ(born.module.check_sanity_mc(good), good["mc_events"]);
}

TEST(ArdonelSpillProcessing, AFailingEventKeepsTheEventsBeforeIt) {
  BornArdonel born(three_cells(), processing_configuration());
  // No module carries cell 9, as the geometry has cells 0 to 2.
  const Json::Value bad = hits_of({kl_hit(9, 1., CLHEP::Hep3Vector())});
  const struct {
    const char* name;
    std::vector<Json::Value> hit_lists;
    // Number of entries left after the failure, equal to the index of the bad event: with `bad` at
    // index 2, the entries of events 0 and 1 stay, and neither the bad event nor the one after it
    // gets one.
    Json::ArrayIndex kept;
  } cases[] = {
      {"at the first event", {bad, busy_event()}, 0},
      {"at the third event", {busy_event(), Json::Value(), bad, busy_event()}, 2},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    Json::Value document = spill(test_case.hit_lists);
    EXPECT_TRUE(throws_exception([&] { born.module._process(&document); }, "No KL module for hit",
                                 "Ardonel::make_kl_digits"));
    const Json::Value& processed = document;
    EXPECT_EQ(processed.isMember("recon_events"), test_case.kept > 0);
    EXPECT_EQ(processed["recon_events"].size(), test_case.kept);
    for (Json::ArrayIndex event = 0; event < test_case.kept; ++event)
      EXPECT_TRUE(kl_of(processed, event).isArray());
    // Holds even when the first event fails, so the type is marked before the cell lookup throws.
    EXPECT_EQ(processed["daq_event_type"], Json::Value("physics_event"));
  }
}

}  // namespace
}  // namespace test
}  // namespace NEBU
