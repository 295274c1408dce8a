// Spill processing: the walk over the events of a spill and where their KL
// digits go in the document.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/digitizer/ArdonelTestSupport.hh"

namespace NEBU {
namespace test {
namespace {

// Where an exception says it comes from. A spill refused as a whole names check_sanity_mc even
// when _process was the method called; a bad event or output path names _process itself.
const char* const kSanityLocation = "Ardonel::check_sanity_mc";
const char* const kProcessLocation = "Ardonel::_process";

// Three cells 30 mm apart in y. There is no cell 9, which the test of a failing event relies on.
std::vector<Json::Value> three_cells() {
  return {kl_cell(0, CLHEP::Hep3Vector(0., -30., 0.)), kl_cell(1, CLHEP::Hep3Vector()),
          kl_cell(2, CLHEP::Hep3Vector(0., 30., 0.))};
}

Json::Value processing_configuration() {
  Json::Value configuration = ModelConstants().configuration();
  // The threshold and the conversion factor work together to make some digits drop out. At the
  // model's gain of 100, one photoelectron gives a sum of 100, which reads as 100 / 50 = 2 counts.
  configuration["Do_V1724_Zero_Suppression"] = true;
  configuration["V1724_Zero_Suppression_Threshold"] = 2;
  configuration["KLadcConversionFactor"] = 50.;
  return configuration;
}

Json::Value hits_of(const std::vector<Json::Value>& hits) {
  // Starting from an array keeps an empty list an empty array; a default Json::Value would be
  // null.
  Json::Value list(Json::arrayValue);
  for (const Json::Value& hit : hits) list.append(hit);
  return list;
}

// Repeated cells merge; the faint hit on cell 2 falls below the threshold.
Json::Value busy_event() {
  // The cells come in the order 1, 0, 1, 2, 0, so hits of one cell are never neighbours and
  // merging them has to go by cell, not by position.
  return hits_of({kl_hit(1, 2., CLHEP::Hep3Vector(-200., 0., 0.)),
                  kl_hit(0, 1., CLHEP::Hep3Vector(300., -30., 0.)),
                  kl_hit(1, 0.5, CLHEP::Hep3Vector(450., 0., 0.)),
                  kl_hit(2, 0.001, CLHEP::Hep3Vector(0., 30., 0.)),
                  kl_hit(0, 3., CLHEP::Hep3Vector(-10., -30., 0.))});
}

// Taking the document as const matters: JsonCpp's const operator[] gives null for a missing
// member, where the non-const one would insert it and so change the document under test. The
// reference points into the document and holds only while that part is left alone.
const Json::Value& kl_of(const Json::Value& document, Json::ArrayIndex event) {
  return document["recon_events"][event]["kl_event"]["kl_digits"]["kl"];
}

TEST(ArdonelSpillProcessing, EachEventGetsTheDigitsOfItsOwnHitsInEventOrder) {
  BornArdonel born(three_cells(), processing_configuration());
  // Hits, no hit list, one hit, an empty list, hits again: the events without hits in between
  // would expose digits that slip to a neighbouring event.
  const std::vector<Json::Value> hit_lists = {
      busy_event(), Json::Value(), hits_of({kl_hit(2, 4., CLHEP::Hep3Vector(100., 30., 0.))}),
      Json::Value(Json::arrayValue), busy_event()};
  Json::Value document = spill(hit_lists);
  seed_engine(99);
  born.module._process(&document);

  // The expected digits come from running the module's own two steps by hand from the same seed.
  // The engine's state carries over from one event to the next, so the events must be replayed in
  // order and nothing else may draw in between.
  seed_engine(99);
  Json::Value scratch(Json::objectValue);
  bool some_written = false, some_dropped = false;
  for (Json::ArrayIndex event = 0; event < hit_lists.size(); ++event) {
    SCOPED_TRACE("event " + std::to_string(event));
    // The scratch object takes the document's place, so that the replay cannot touch what _process
    // wrote.
    const std::vector<Json::Value> records = born.module.make_kl_digits(hit_lists[event], scratch);
    const Json::Value expected = born.module.fill_kl_evt(static_cast<int>(event), records);
    EXPECT_EQ(kl_of(document, event), expected);
    // Several records can share a channel, so distinct pairs of cell and PMT are counted. A busy
    // event reaches 3 cells with 2 PMTs each, 6 channels; if both of cell 2 fall below the
    // threshold, 4 digits remain, and 4 < 6 counts as dropped.
    std::set<std::pair<int, int>> channels;
    for (const Json::Value& record : records)
      channels.emplace(record["cell"].asInt(), record["pmt"].asInt());
    some_written = some_written || expected.size() > 0;
    some_dropped = some_dropped || expected.size() < channels.size();
  }
  // Without this the comparison above could pass on empty lists alone, or with a suppression that
  // never acts.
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
  // An event without hits still gets "kl", as an empty array and not as null.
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
  // Five entries for two events: the last three belong to no event and must come through
  // untouched.
  for (int entry = 0; entry < 5; ++entry) recon[entry]["entry_member"] = entry;
  // The old value is not even an array, yet it is replaced without complaint.
  recon[0]["kl_event"]["kl_digits"]["kl"] = "old digits";
  recon[0]["kl_event"]["kl_digits"]["other_digits"] = 1;
  recon[1]["kl_event"]["kl_other"] = true;
  // The first event has hits, which would mark an unmarked spill as a physics event. A mark that
  // is already there has to stay.
  document["daq_event_type"] = "calibration_event";
  const Json::Value before = document;

  born.module._process(&document);
  Json::Value expected = before;
  // Only the digits are taken from the result, since this test is about what surrounds them;
  // everything else must equal the document from before. The checks at the end make sure that the
  // old string has given way to real digits.
  expected["recon_events"][0]["kl_event"]["kl_digits"]["kl"] = kl_of(document, 0);
  expected["recon_events"][1]["kl_event"]["kl_digits"]["kl"] = Json::Value(Json::arrayValue);
  EXPECT_EQ(document, expected);
  EXPECT_TRUE(kl_of(document, 0).isArray());
  EXPECT_GT(kl_of(document, 0).size(), 0u);
}

TEST(ArdonelSpillProcessing, ProcessingAgainReplacesTheDigits) {
  BornArdonel born(three_cells(), processing_configuration());
  Json::Value document = spill({busy_event(), busy_event()});
  seed_engine(4);
  born.module._process(&document);
  const Json::Value once = document;
  // The same seed gives the same digits again, so any difference would come from the first run's
  // output, for example digits appended to the old ones.
  seed_engine(4);
  born.module._process(&document);
  EXPECT_EQ(document, once);
}

TEST(ArdonelSpillProcessing, SpillsWithoutEventsAreLeftAsTheyAre) {
  BornArdonel born(three_cells(), processing_configuration());
  // An empty "mc_events" is valid, unlike a missing one: nothing is thrown, and no "recon_events"
  // is added either.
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
    // Tells a missing key from one that holds null, since both have a null mc_events in the table
    // but fail with different messages.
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
    // Called directly, the check must fail just as it does from within _process.
    EXPECT_TRUE(throws_exception([&] { born.module.check_sanity_mc(document); }, test_case.message,
                                 kSanityLocation));
  }
  const Json::Value good = spill({busy_event()});
  // On a good spill the check hands back the event array itself.
  EXPECT_EQ(born.module.check_sanity_mc(good), good["mc_events"]);
}

TEST(ArdonelSpillProcessing, AFailingEventKeepsTheEventsBeforeIt) {
  BornArdonel born(three_cells(), processing_configuration());
  // Cell 9 is not among three_cells(), so its hit finds no module.
  const Json::Value bad = hits_of({kl_hit(9, 1., CLHEP::Hep3Vector())});
  const struct {
    const char* name;
    std::vector<Json::Value> hit_lists;
    // The number of events ahead of the failing one, whose digits must survive. In the second case
    // events 0 and 1 are kept, the failure is at 2, and event 3 is never reached.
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
    // Reading through a const reference keeps the lookups below from adding a null "recon_events"
    // to the document.
    const Json::Value& processed = document;
    EXPECT_EQ(processed.isMember("recon_events"), test_case.kept > 0);
    EXPECT_EQ(processed["recon_events"].size(), test_case.kept);
    for (Json::ArrayIndex event = 0; event < test_case.kept; ++event)
      EXPECT_TRUE(kl_of(processed, event).isArray());
    // Expected even when no event is kept: the mark is set before the failing hit stops the
    // processing.
    EXPECT_EQ(processed["daq_event_type"], Json::Value("physics_event"));
  }
}

TEST(ArdonelSpillProcessing, ADocumentThatIsNoObjectFails) {
  BornArdonel born(three_cells(), processing_configuration());
  const struct {
    Json::Value document;
    const char* message;
  } cases[] = {
      {parse(R"([{"mc_events": []}])"), "Spill document is [{\"mc_events\":[]}], not an object"},
      {Json::Value(12), "Spill document is 12, not an object"},
      {Json::Value("spill"), "Spill document is \"spill\", not an object"},
      // A null document has no "mc_events".
      {Json::Value(), "Missing MC branch from data"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.message);
    // A fresh copy, because _process works on the document in place. The comparison below also
    // shows that a null document stays null and does not turn into an object.
    Json::Value document = test_case.document;
    EXPECT_TRUE(throws_exception([&] { born.module._process(&document); }, test_case.message,
                                 kSanityLocation));
    EXPECT_EQ(document, test_case.document);
    EXPECT_TRUE(throws_exception([&] { born.module.check_sanity_mc(document); }, test_case.message,
                                 kSanityLocation));
  }
}

TEST(ArdonelSpillProcessing, EventsAndHitListsThatCannotBeReadFailNamingTheEvent) {
  BornArdonel born(three_cells(), processing_configuration());
  // Stores the value just as given, so a null becomes a "kl_hits" that is present and null, which
  // is refused like any other value that is not an array.
  const auto event_with_hits = [](const Json::Value& hits) {
    Json::Value event(Json::objectValue);
    event["kl_hits"] = hits;
    return event;
  };
  Json::Value misspelt = kl_hit(1, 1., CLHEP::Hep3Vector());
  // Member names are case-sensitive, so "Cell" does not count as "cell".
  misspelt["channel_id"] = parse(R"({"Cell": 1})");
  const struct {
    const char* name;
    Json::Value second_event;
    const char* message;
    // The shape of an event and of its hit list is checked in _process, the content of a hit only
    // in make_kl_digits.
    const char* location;
  } cases[] = {
      {"an event that is a number", Json::Value(4), "Event 1 of \"mc_events\" is 4, not an object",
       kProcessLocation},
      {"an event that is an array", parse("[{}]"),
       "Event 1 of \"mc_events\" is [{}], not an object", kProcessLocation},
      {"hits that are a number", event_with_hits(5), "Event 1: \"kl_hits\" is 5, not an array",
       kProcessLocation},
      {"hits that are a string", event_with_hits("none"),
       "Event 1: \"kl_hits\" is \"none\", not an array", kProcessLocation},
      {"hits that are a boolean", event_with_hits(true),
       "Event 1: \"kl_hits\" is true, not an array", kProcessLocation},
      {"hits that are null", event_with_hits(Json::Value()),
       "Event 1: \"kl_hits\" is null, not an array", kProcessLocation},
      {"hits that are an empty object", event_with_hits(Json::Value(Json::objectValue)),
       "Event 1: \"kl_hits\" is {}, not an array", kProcessLocation},
      {"a hit that cannot be read", event_with_hits(hits_of({busy_event()[0], misspelt})),
       "Event 1, KL hit 1: \"channel_id\" has no \"cell\"", "Ardonel::make_kl_digits"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    // A good event comes first, so the failing one has index 1, counted from 0 as the messages do.
    Json::Value document = spill({busy_event()});
    document["mc_events"].append(test_case.second_event);
    EXPECT_TRUE(throws_exception([&] { born.module._process(&document); }, test_case.message,
                                 test_case.location));
    // The first event keeps its digits, the failing one gets none.
    EXPECT_EQ(document["recon_events"].size(), 1u);
    EXPECT_GT(kl_of(document, 0).size(), 0u);
  }
}

TEST(ArdonelSpillProcessing, NullEventsAndNullEntriesOnTheWayAreFilledIn) {
  BornArdonel born(three_cells(), processing_configuration());
  Json::Value document = spill({busy_event()});
  // A null event counts as one without hits, although a null "kl_hits" inside an event is an
  // error.
  document["mc_events"].append(Json::Value());
  // One null at each level of the path, "kl_event" in the first entry and "kl_digits" in the
  // second; both have to become objects for the digits to be stored.
  document["recon_events"] = parse(R"([{"kl_event": null}, {"kl_event": {"kl_digits": null}}])");
  born.module._process(&document);
  EXPECT_GT(kl_of(document, 0).size(), 0u);
  EXPECT_EQ(kl_of(document, 1), Json::Value(Json::arrayValue));
}

TEST(ArdonelSpillProcessing, AnOutputPathThatCannotBeIndexedFailsBeforeTheDocumentChanges) {
  BornArdonel born(three_cells(), processing_configuration());
  const struct {
    const char* recon_events;
    const char* message;
  } cases[] = {
      {"5", "\"recon_events\" is 5, not an array"},
      {R"({"0": {}})", "\"recon_events\" is {\"0\":{}}, not an array"},
      {"[{}, 7]", "Entry 1 of \"recon_events\" is 7, not an object"},
      {R"([[], {}])", "Entry 0 of \"recon_events\" is [], not an object"},
      {R"([{}, {"kl_event": "x"}])",
       "Entry 1 of \"recon_events\": \"kl_event\" is \"x\", not an object"},
      {R"([{"kl_event": {"kl_digits": [1]}}])",
       "Entry 0 of \"recon_events\": \"kl_digits\" of \"kl_event\" is [1], not an object"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.recon_events);
    // Two events put entries 0 and 1 on the path. A fault in entry 1 has to be found before event
    // 0 is written, so the whole path is checked ahead of the walk over the events.
    Json::Value document = spill({busy_event(), busy_event()});
    document["recon_events"] = parse(test_case.recon_events);
    const Json::Value before = document;
    EXPECT_TRUE(throws_exception([&] { born.module._process(&document); }, test_case.message,
                                 kProcessLocation));
    // Not even the event-type mark.
    EXPECT_EQ(document, before);
  }
  // Entries beyond the events are not on the path.
  Json::Value document = spill({busy_event()});
  document["recon_events"] = parse(R"([{}, 7, {"kl_event": []}])");
  born.module._process(&document);
  EXPECT_GT(kl_of(document, 0).size(), 0u);
  EXPECT_EQ(document["recon_events"][1], Json::Value(7));
}

}  // namespace
}  // namespace test
}  // namespace NEBU
