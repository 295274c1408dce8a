// Hit digitization: cells found in the geometry, distances to the PMTs, the
// per-PMT records, the event-type mark and the failures of a hit.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/digitizer/ArdonelTestSupport.hh"

namespace NEBU {
namespace test {
namespace {

// Runs make_kl_digits on small hand-built geometries and checks the records it returns, what it
// writes into the spill document and how it fails. Each test builds a module with BornArdonel from
// a list of cells and a configuration, then passes it hits made by kl_hit, often with members
// changed or removed. Tests of exact counts seed the engine, digitize, seed again with the same
// number and replay the draws through expected_count, so both sides must go through hits and PMTs
// in the same order. Tables of bad hits go through expect_hit_failure, which compares the message
// and this location and looks for the event-type mark.
const char* const kLocation = "Ardonel::make_kl_digits";

// The hits fail make_kl_digits with `message`; `marked` tells whether the
// spill had received its event-type mark by then.
void expect_hit_failure(const KLDocumentDigitizer& module, const std::vector<Json::Value>& hits,
                        const std::string& message, bool marked) {
  // The document starts empty for each call, so a mark found afterwards can only come from this
  // call.
  Json::Value document(Json::objectValue);
  EXPECT_TRUE(throws_exception([&] { module.make_kl_digits(json_array(hits), document); }, message,
                               kLocation));
  // The mark shows how far the call got. It is absent when the first hit fails an early check, and
  // it stays in the document when the failure comes later or after a good hit, since a failing
  // call does not take it back.
  EXPECT_EQ(document.isMember("daq_event_type"), marked);
}

std::vector<std::string> member_names(const Json::Value& value) {
  // Sorting makes the comparison independent of the order in which the names come. A list compared
  // with the result must be sorted by character code too.
  std::vector<std::string> names = value.getMemberNames();
  std::sort(names.begin(), names.end());
  return names;
}

// Compares the full set of members first, so that an extra member fails as surely as a missing
// one. The key, cell, PMT and count are checked against the arguments, and the other values
// against the hit they are copied from.
void expect_record(const Json::Value& record, const Json::Value& hit, int cell, int pmt, int npe) {
  const std::vector<std::string> expected_members = {
      "cell", "channel_id", "isUsed", "kl_key", "mc_mom", "mc_position", "npe", "pmt", "time"};
  EXPECT_EQ(member_names(record), expected_members);
  // The key is spelled out here rather than taken from the module: cell 4 and PMT 1 must give
  // "KLChannelKey 4 1 kl".
  EXPECT_EQ(record["kl_key"], Json::Value("KLChannelKey " + std::to_string(cell) + " " +
                                          std::to_string(pmt) + " kl"));
  // Json::Value equality compares the type as well as the number, so a cell, PMT or count stored
  // as a real, such as 4.0, would fail here.
  EXPECT_EQ(record["cell"], Json::Value(cell));
  EXPECT_EQ(record["pmt"], Json::Value(pmt));
  EXPECT_EQ(record["npe"], Json::Value(npe));
  EXPECT_EQ(record["isUsed"], Json::Value(0));
  EXPECT_EQ(record["channel_id"], hit["channel_id"]);
  EXPECT_EQ(record["time"], hit["time"]);
  EXPECT_EQ(record["mc_mom"], hit["momentum"]);
  EXPECT_EQ(record["mc_position"], hit["position"]);
}

TEST(ArdonelHitDigitization, EachHitGivesARecordPerPmtWithTheModelsCountsInDrawOrder) {
  // The cell sits at (0, 30, 0) in a detector placed at (0, 0, 100); its PMTs
  // are 500 mm to either side along x.
  const ModelConstants constants;
  // With the detector's placement added, the cell's centre is (0, 30, 100) and its PMTs are at
  // (-500, 30, 100) and (500, 30, 100). Hit positions are global, so forgetting the placement
  // would put the first hit 97 mm off in z instead of 3.
  BornArdonel born({kl_cell(4, CLHEP::Hep3Vector(0., 30., 0.))}, constants.configuration(),
                   CLHEP::Hep3Vector(0., 0., 100.));
  const std::vector<Json::Value> hits = {kl_hit(4, 2.5, CLHEP::Hep3Vector(120., 36., 97.)),
                                         kl_hit(4, 0.7, CLHEP::Hep3Vector(-480., 30., 100.))};
  // Rows are hits and columns are PMTs. The first hit is at x = 120, which is 620 from PMT 0 and
  // 380 from PMT 1, with 36 - 30 = 6 in y and 97 - 100 = -3 in z. The second lies on the PMT axis
  // at x = -480, hence 20 and 980.
  const double distances[2][2] = {
      {std::sqrt(620. * 620. + 6. * 6. + 3. * 3.), std::sqrt(380. * 380. + 6. * 6. + 3. * 3.)},
      {20., 980.}};
  Json::Value document(Json::objectValue);
  seed_engine(17);
  const std::vector<Json::Value> records = born.module.make_kl_digits(json_array(hits), document);
  // Takes the engine back to where it stood before digitization, so that expected_count sees the
  // same random numbers. Any other draw between here and the loop would shift all the expected
  // counts.
  seed_engine(17);
  ASSERT_EQ(records.size(), 4u);
  // Hit outside, PMT inside: this is the order of the draws as well as of the records. Swapping
  // the loops would pair the draws with the wrong distances.
  for (int hit = 0; hit < 2; ++hit)
    for (int pmt = 0; pmt < 2; ++pmt) {
      SCOPED_TRACE("hit " + std::to_string(hit) + ", PMT " + std::to_string(pmt));
      const int expected =
          expected_count(constants, distances[hit][pmt], hits[hit]["energy_deposited"].asDouble());
      // Two records per hit, so hit 1 with PMT 0 is record 2 * 1 + 0 = 2.
      expect_record(records[2 * hit + pmt], hits[hit], 4, pmt, expected);
    }
  EXPECT_EQ(document["daq_event_type"], Json::Value("physics_event"));
}

// The sign of the cell must survive both in the key text and in the integer member.
TEST(ArdonelHitDigitization, KeyTextOfANegativeCell) {
  BornArdonel born({kl_cell(-3, CLHEP::Hep3Vector())}, ModelConstants().configuration());
  Json::Value document(Json::objectValue);
  const std::vector<Json::Value> records = born.module.make_kl_digits(
      json_array({kl_hit(-3, 1., CLHEP::Hep3Vector(10., 0., 0.))}), document);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["kl_key"].asString(), "KLChannelKey -3 0 kl");
  EXPECT_EQ(records[1]["kl_key"].asString(), "KLChannelKey -3 1 kl");
  EXPECT_EQ(records[1]["cell"], Json::Value(-3));
}

TEST(ArdonelHitDigitization, HitsWithoutAMemberOrACellFail) {
  BornArdonel born({kl_cell(1, CLHEP::Hep3Vector())}, ModelConstants().configuration());
  const Json::Value good = kl_hit(1, 1., CLHEP::Hep3Vector());
  // Works on a copy, so each case starts from the same complete hit and lacks just the members it
  // names.
  const auto without = [&good](const std::vector<const char*>& members) {
    Json::Value hit = good;
    for (const char* member : members) hit.removeMember(member);
    return hit;
  };
  // The cases also fix the order of the checks. With momentum and time both gone, momentum is the
  // one reported. The cell without a module is marked because the mark is made before the module
  // is looked up. A null hit counts as one without channel_id, unlike a number or a string, which
  // is reported as no object.
  const struct {
    const char* name;
    std::vector<Json::Value> hits;
    const char* message;
    bool marked;
  } cases[] = {
      {"no channel_id", {without({"channel_id"})}, "No channel_id in hit", false},
      {"no momentum and no time", {without({"momentum", "time"})}, "No momentum in hit", false},
      {"no time", {without({"time"})}, "No time in hit", false},
      {"no energy", {without({"energy_deposited"})}, "No energy_deposited in hit", false},
      {"a null hit", {Json::Value()}, "No channel_id in hit", false},
      {"a cell without module", {kl_hit(2, 1., CLHEP::Hep3Vector())}, "No KL module for hit", true},
      {"a bad hit after a good one", {good, without({"time"})}, "No time in hit", true},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    expect_hit_failure(born.module, test_case.hits, test_case.message, test_case.marked);
  }
}

TEST(ArdonelHitDigitization, EventTypeMarkIsMadeOnlyForHitsAndNeverReplaced) {
  BornArdonel born({kl_cell(1, CLHEP::Hep3Vector())}, ModelConstants().configuration());
  const Json::Value hits = json_array({kl_hit(1, 1., CLHEP::Hep3Vector())});
  // A null mark_before means that the document gets no mark before the call, and a null mark_after
  // that it must have none afterwards.
  const struct {
    const char* name;
    Json::Value hits;
    Json::Value mark_before;
    Json::Value mark_after;
  } cases[] = {
      {"no hits", Json::Value(Json::arrayValue), Json::Value(), Json::Value()},
      {"null hits", Json::Value(), Json::Value(), Json::Value()},
      {"hits, no mark yet", hits, Json::Value(), Json::Value("physics_event")},
      {"hits, a mark already", hits, Json::Value("calibration_event"),
       Json::Value("calibration_event")},
      {"hits, a mark of another type", hits, Json::Value(3), Json::Value(3)},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    Json::Value document(Json::objectValue);
    // An unrelated member, there to show that digitization leaves the rest of the spill as it was.
    document["spill_number"] = 9;
    if (!test_case.mark_before.isNull()) document["daq_event_type"] = test_case.mark_before;
    const std::vector<Json::Value> records = born.module.make_kl_digits(test_case.hits, document);
    // The size of a null Json::Value is 0, so null hits must give no records, just as an empty
    // array does.
    EXPECT_EQ(records.size(), 2 * test_case.hits.size());
    Json::Value expected(Json::objectValue);
    expected["spill_number"] = 9;
    if (!test_case.mark_after.isNull()) expected["daq_event_type"] = test_case.mark_after;
    // Comparing whole documents catches any other member the call might add, and a mark of 3 that
    // came back as text.
    EXPECT_EQ(document, expected);
  }
}

TEST(ArdonelHitDigitization, CellIsTheFirstIntegerCellOfTheKLModuleList) {
  const ModelConstants constants;
  // Depth first, the nested cell 5 at x = +200 comes before the later one at
  // the origin; the cell written as 6.0 is no integer cell.
  Json::Value holder(Json::objectValue);
  holder["name"] = "Holder";
  holder["position"] = Json::Value(Json::arrayValue);
  for (double component : {200., 0., 0.}) holder["position"].append(component);
  // Appending to the missing "modules" member turns it into an array.
  holder["modules"].append(kl_cell(5, CLHEP::Hep3Vector()));
  Json::Value real_cell = kl_cell(6, CLHEP::Hep3Vector());
  real_cell["properties"]["Cell"] = 6.0;
  // The holder must come first. With the plain cell 5 ahead of it, the test could not tell a
  // depth-first search from one that looks at the top level first.
  BornArdonel born({holder, kl_cell(5, CLHEP::Hep3Vector()), real_cell}, constants.configuration());

  Json::Value document(Json::objectValue);
  seed_engine(3);
  const std::vector<Json::Value> records = born.module.make_kl_digits(
      json_array({kl_hit(5, 2., CLHEP::Hep3Vector(0., 0., 0.))}), document);
  seed_engine(3);
  ASSERT_EQ(records.size(), 2u);
  // The nested cell has its centre at x = 200 and its PMTs at -300 and 700, so a hit at the origin
  // is 300 and 700 away. Had the later cell 5 been chosen, both distances would be 500.
  EXPECT_EQ(records[0]["npe"].asInt(), expected_count(constants, 300., 2.));
  EXPECT_EQ(records[1]["npe"].asInt(), expected_count(constants, 700., 2.));

  // The integer type is demanded of the geometry's cell only: a hit may give its cell as an
  // integral real, as IntegralRealCellsAndIntegerEnergiesAreRead shows.
  EXPECT_TRUE(throws_exception(
      [&] {
        born.module.make_kl_digits(json_array({kl_hit(6, 2., CLHEP::Hep3Vector())}), document);
      },
      "No KL module for hit", kLocation));
}

TEST(ArdonelHitDigitization, GeometryFailuresAreTheLibrarys) {
  Json::Value no_second_pmt = kl_cell(1, CLHEP::Hep3Vector());
  // The cell is still found by its number; the failure comes only when the position of its second
  // PMT is needed.
  no_second_pmt["properties"].removeMember("Pmt2Pos");
  BornArdonel born({no_second_pmt}, ModelConstants().configuration());
  Json::Value document(Json::objectValue);
  try {
    born.module.make_kl_digits(json_array({kl_hit(1, 1., CLHEP::Hep3Vector())}), document);
    // Reached only when the call returns normally, which would otherwise let the test pass without
    // checking anything.
    ADD_FAILURE() << "a cell without Pmt2Pos was digitized";
  } catch (const Exception& exc) {
    // The exception comes through make_kl_digits with the location of the geometry call, not with
    // kLocation. Only the property's name is looked for in the text, so the library may word the
    // rest as it likes.
    EXPECT_EQ(exc.GetLocation(), "VorlModule::propertyHep3Vector");
    EXPECT_NE(exc.GetMessage().find("Pmt2Pos"), std::string::npos) << exc.GetMessage();
  }
}

// A hit whose members the model cannot read as it needs them fails, naming
// the hit, the member and what it holds; none of them reads as a default.
TEST(ArdonelHitDigitization, MembersThatCannotBeReadAsTheModelNeedsFailTheHit) {
  BornArdonel born({kl_cell(1, CLHEP::Hep3Vector())}, ModelConstants().configuration());
  const Json::Value good = kl_hit(1, 1., CLHEP::Hep3Vector());
  // Sets or replaces one member in a copy of the good hit. It cannot take a member away, which is
  // why no_position is built separately.
  const auto with = [&good](const char* member, const Json::Value& value) {
    Json::Value hit = good;
    hit[member] = value;
    return hit;
  };
  // The geometry's only cell is 1, so a careless conversion would find a module and go unnoticed:
  // 1.5 cut to an integer, true, the string "1", and 4294967297, which is 2^32 + 1 and wraps to 1
  // in 32 bits, would all become 1.
  const auto with_cell = [&with](const Json::Value& cell) {
    Json::Value channel_id(Json::objectValue);
    channel_id["cell"] = cell;
    return with("channel_id", channel_id);
  };
  Json::Value no_position = good;
  no_position.removeMember("position");
  const std::string long_text(100, 'a');
  // The common end of the position messages. It is a plain character pointer, so the cases wrap
  // the text before it in std::string to make + a concatenation.
  const char* const position_problem = ", not an object with numeric \"x\", \"y\" and \"z\"";
  const struct {
    const char* name;
    std::vector<Json::Value> hits;
    std::string message;
    // Whether the hit had come as far as the event-type mark.
    bool marked;
  } cases[] = {
      {"a number for a hit", {Json::Value(5)}, "KL hit 0 is 5, not an object", false},
      {"a string for a hit", {Json::Value("hit")}, "KL hit 0 is \"hit\", not an object", false},
      {"an array for a hit", {parse("[1, 2]")}, "KL hit 0 is [1,2], not an object", false},
      // Cut to sixty characters: the quote, 56 letters and the dots.
      {"a long value is cut",
       {Json::Value(long_text)},
       "KL hit 0 is \"" + long_text.substr(0, 56) + "..., not an object",
       false},
      {"the second hit", {good, Json::Value(true)}, "KL hit 1 is true, not an object", true},
      {"channel_id a number",
       {with("channel_id", 3)},
       "KL hit 0: \"channel_id\" is 3, not an object",
       false},
      {"channel_id null",
       {with("channel_id", Json::Value())},
       "KL hit 0: \"channel_id\" is null, not an object",
       false},
      {"channel_id empty",
       {with("channel_id", Json::Value(Json::objectValue))},
       "KL hit 0: \"channel_id\" has no \"cell\"",
       false},
      {"cell misspelt",
       {with("channel_id", parse(R"({"Cell": 1})"))},
       "KL hit 0: \"channel_id\" has no \"cell\"",
       false},
      {"cell null",
       {with_cell(Json::Value())},
       "KL hit 0: \"cell\" of \"channel_id\" is null, not an integer",
       false},
      {"cell fractional",
       {with_cell(parse("1.5"))},
       "KL hit 0: \"cell\" of \"channel_id\" is 1.5, not an integer",
       false},
      // Quoted as written, not with the 17 digits of the document's writer.
      {"cell fractional, with no exact binary form",
       {with_cell(parse("3.9"))},
       "KL hit 0: \"cell\" of \"channel_id\" is 3.9, not an integer",
       false},
      {"cell a boolean",
       {with_cell(true)},
       "KL hit 0: \"cell\" of \"channel_id\" is true, not an integer",
       false},
      {"cell a string",
       {with_cell("1")},
       "KL hit 0: \"cell\" of \"channel_id\" is \"1\", not an integer",
       false},
      {"cell an integral real beyond the range",
       {with_cell(parse("1e20"))},
       "KL hit 0: \"cell\" of \"channel_id\" is 1e+20, not an integer",
       false},
      {"cell an integer beyond the range",
       {with_cell(parse("4294967297"))},
       "KL hit 0: \"cell\" of \"channel_id\" is 4294967297, not an integer",
       false},
      {"energy null",
       {with("energy_deposited", Json::Value())},
       "KL hit 0: \"energy_deposited\" is null, not a number",
       false},
      {"energy a boolean",
       {with("energy_deposited", true)},
       "KL hit 0: \"energy_deposited\" is true, not a number",
       false},
      {"energy a string",
       {with("energy_deposited", "8.7")},
       "KL hit 0: \"energy_deposited\" is \"8.7\", not a number",
       false},
      {"energy an object",
       {with("energy_deposited", parse(R"({"MeV": 1})"))},
       "KL hit 0: \"energy_deposited\" is {\"MeV\":1}, not a number",
       false},
      {"no position",
       {no_position},
       std::string("KL hit 0: \"position\" is null") + position_problem,
       true},
      {"position an array",
       {with("position", parse("[0, 0, 0]"))},
       std::string("KL hit 0: \"position\" is [0,0,0]") + position_problem,
       true},
      {"position without z",
       {with("position", parse(R"({"x": 0, "y": 0})"))},
       std::string("KL hit 0: \"position\" is {\"x\":0,\"y\":0}") + position_problem,
       true},
      {"position with a boolean",
       {with("position", parse(R"({"x": 0, "y": true, "z": 0})"))},
       std::string("KL hit 0: \"position\" is {\"x\":0,\"y\":true,\"z\":0}") + position_problem,
       true},
  };
  // Cell and energy are checked before the mark is made and the position after it, which gives the
  // position cases their true. The bad second hit is marked too, by the good hit before it. Hits
  // are counted from 0 in the messages, and a position that is absent is reported as null.
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    expect_hit_failure(born.module, test_case.hits, test_case.message, test_case.marked);
  }
}

// Each hit here has two faults, and the message shows which is found first. Missing members are
// reported ahead of members with unusable values, and a missing module ahead of a missing
// position.
TEST(ArdonelHitDigitization, TheFrameworksOwnMessagesKeepTheirCases) {
  BornArdonel born({kl_cell(1, CLHEP::Hep3Vector())}, ModelConstants().configuration());
  Json::Value misspelt_without_momentum = kl_hit(1, 1., CLHEP::Hep3Vector());
  misspelt_without_momentum["channel_id"] = parse(R"({"Cell": 1})");
  misspelt_without_momentum.removeMember("momentum");
  Json::Value null_energy_without_time = kl_hit(1, 1., CLHEP::Hep3Vector());
  null_energy_without_time["energy_deposited"] = Json::Value();
  null_energy_without_time.removeMember("time");
  // Cell 2 is not in the geometry, so the lookup fails before the position is needed.
  Json::Value no_module_no_position = kl_hit(2, 1., CLHEP::Hep3Vector());
  no_module_no_position.removeMember("position");
  const struct {
    const char* name;
    Json::Value hit;
    const char* message;
  } cases[] = {
      {"a missing member before a misspelt cell", misspelt_without_momentum, "No momentum in hit"},
      {"a missing member before a null energy", null_energy_without_time, "No time in hit"},
      {"no module before no position", no_module_no_position, "No KL module for hit"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    Json::Value document(Json::objectValue);
    EXPECT_TRUE(
        throws_exception([&] { born.module.make_kl_digits(json_array({test_case.hit}), document); },
                         test_case.message, kLocation));
  }
}

TEST(ArdonelHitDigitization, AHitListThatIsNoArrayFails) {
  BornArdonel born({kl_cell(1, CLHEP::Hep3Vector())}, ModelConstants().configuration());
  // Null is taken as no hits elsewhere, but every other value that is no array must fail, even the
  // empty object, whose size is 0 like that of an empty list. The object with a member named "0"
  // must not pass for a list of one hit either.
  const struct {
    Json::Value hits;
    const char* message;
  } cases[] = {
      {Json::Value(3), "\"kl_hits\" is 3, not an array"},
      {Json::Value("hits"), "\"kl_hits\" is \"hits\", not an array"},
      {Json::Value(false), "\"kl_hits\" is false, not an array"},
      {Json::Value(Json::objectValue), "\"kl_hits\" is {}, not an array"},
      {parse(R"({"0": {}})"), "\"kl_hits\" is {\"0\":{}}, not an array"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.message);
    Json::Value document(Json::objectValue);
    EXPECT_TRUE(throws_exception([&] { born.module.make_kl_digits(test_case.hits, document); },
                                 test_case.message, kLocation));
    // The list is checked before anything is written, so the document must still be empty, without
    // a mark.
    EXPECT_EQ(document, Json::Value(Json::objectValue));
  }
}

TEST(ArdonelHitDigitization, IntegralRealCellsAndIntegerEnergiesAreRead) {
  const ModelConstants constants;
  BornArdonel born({kl_cell(3, CLHEP::Hep3Vector())}, constants.configuration());
  Json::Value hit = kl_hit(3, 2., CLHEP::Hep3Vector(100., 0., 0.));
  // The hit gives its cell as a real while the geometry holds the integer 3, and the two must
  // still match.
  hit["channel_id"]["cell"] = 3.0;
  hit["energy_deposited"] = 2;
  // Members beside "x", "y" and "z" are no matter.
  hit["position"]["t"] = "ignored";
  Json::Value document(Json::objectValue);
  seed_engine(8);
  const std::vector<Json::Value> records = born.module.make_kl_digits(json_array({hit}), document);
  seed_engine(8);
  ASSERT_EQ(records.size(), 2u);
  // PMT 0 is computed first because its draws come first. The hit at x = 100 is 100 + 500 = 600
  // from PMT 0 and 500 - 100 = 400 from PMT 1.
  const int first = expected_count(constants, 600., 2.);
  const int second = expected_count(constants, 400., 2.);
  expect_record(records[0], hit, 3, 0, first);
  expect_record(records[1], hit, 3, 1, second);
  // The copied channel_id keeps the real 3.0 as the hit wrote it, while the record's own "cell"
  // was compared with the integer 3 in expect_record.
  EXPECT_EQ(records[0]["channel_id"]["cell"], Json::Value(3.0));
}

// Checks the size of the counts without replaying any draws, so it does not depend on their order.
// The average over many equal hits must agree with the product of the model's factors.
TEST(ArdonelHitDigitization, MeanCountAgreesWithTheModelsExpectation) {
  const ModelConstants constants;
  BornArdonel born({kl_cell(1, CLHEP::Hep3Vector())}, constants.configuration());
  const double energy = 5.;
  const int hits_per_position = 4000;
  // Distances to PMT 0 and PMT 1 for hits at x = -500, 0 and +300.
  const struct {
    double x;
    // Indexed by PMT. With the PMTs at -500 and +500, a hit at x = 300 gives 300 + 500 = 800 and
    // 500 - 300 = 200.
    double distances[2];
  } positions[] = {{-500., {0., 1000.}}, {0., {500., 500.}}, {300., {800., 200.}}};
  // Seeded once, ahead of the loop, so the test repeats exactly while the three positions use
  // successive stretches of the random sequence.
  seed_engine(2024);
  for (const auto& position : positions) {
    Json::Value hits(Json::arrayValue);
    for (int index = 0; index < hits_per_position; ++index)
      hits.append(kl_hit(1, energy, CLHEP::Hep3Vector(position.x, 0., 0.)));
    Json::Value document(Json::objectValue);
    const std::vector<Json::Value> records = born.module.make_kl_digits(hits, document);
    for (int pmt = 0; pmt < 2; ++pmt) {
      double sum = 0., sum_of_squares = 0.;
      for (int index = 0; index < hits_per_position; ++index) {
        // Records come in pairs per hit, so this step of 2 picks the counts of one PMT only.
        const double count = records[2 * index + pmt]["npe"].asDouble();
        sum += count;
        sum_of_squares += count * count;
      }
      const double mean = sum / hits_per_position;
      // The mean of the squares less the square of the mean. The counts 1 and 3, for example, give
      // 5 - 4 = 1.
      const double variance = sum_of_squares / hits_per_position - mean * mean;
      // The uncertainty of the mean, not of a single count: a variance of 100 would give sqrt(100
      // / 4000), about 0.16.
      const double standard_error = std::sqrt(variance / hits_per_position);
      const double distance = position.distances[pmt];
      // Of these factors only the attenuation depends on the distance, so it alone makes the two
      // PMTs differ for an off-centre hit.
      const double expected =
          energy / constants.conversion_factor * constants.light_collection_eff *
          expected_attenuation(constants, distance) * constants.light_guide_eff *
          constants.quantum_eff * constants.pmt_gain;
      // The tolerance follows the scatter of the sample itself. Five standard errors leave room
      // for chance in the six comparisons, yet a bias larger than that in any factor shows up.
      EXPECT_NEAR(mean, expected, 5. * standard_error)
          << "x = " << position.x << ", PMT " << pmt << ", standard error " << standard_error;
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace NEBU
