// Hit digitization: cells found in the geometry, distances to the PMTs, the
// per-PMT records, the event-type mark and the failures of a hit.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ArdonelTestSupport.hh"

namespace NEBU {
namespace test {
namespace {

const char* const kLocation = "Ardonel::make_kl_digits";

Json::Value hit_list(const std::vector<Json::Value>& hits) {
  Json::Value list(Json::arrayValue);
  for (const Json::Value& hit : hits) list.append(hit);
  return list;
}

// Sorted, so that the comparison does not rest on the order in which JsonCpp lists the members.
std::vector<std::string> member_names(const Json::Value& value) {
  std::vector<std::string> names = value.getMemberNames();
  std::sort(names.begin(), names.end());
  return names;
}

void expect_record(const Json::Value& record, const Json::Value& hit, int cell, int pmt, int npe) {
  // The whole set is compared, so an extra member fails as a missing one does. The list has to
  // stay in sorted order to match member_names.
  const std::vector<std::string> expected_members = {
      "cell", "channel_id", "isUsed", "kl_key", "mc_mom", "mc_position", "npe", "pmt", "time"};
  EXPECT_EQ(member_names(record), expected_members);
  // For cell 4 and PMT 1 the text is "KLChannelKey 4 1 kl".
  EXPECT_EQ(record["kl_key"], Json::Value("KLChannelKey " + std::to_string(cell) + " " +
                                          std::to_string(pmt) + " kl"));
  EXPECT_EQ(record["cell"], Json::Value(cell));
  EXPECT_EQ(record["pmt"], Json::Value(pmt));
  EXPECT_EQ(record["npe"], Json::Value(npe));
  EXPECT_EQ(record["isUsed"], Json::Value(0));
  // The last four values must equal the hit's own; momentum and position change only their names,
  // to mc_mom and mc_position.
  EXPECT_EQ(record["channel_id"], hit["channel_id"]);
  EXPECT_EQ(record["time"], hit["time"]);
  EXPECT_EQ(record["mc_mom"], hit["momentum"]);
  EXPECT_EQ(record["mc_position"], hit["position"]);
}

TEST(ArdonelHitDigitization, EachHitGivesARecordPerPmtWithTheModelsCountsInDrawOrder) {
  // The cell sits at (0, 30, 0) in a detector placed at (0, 0, 100); its PMTs
  // are 500 mm to either side along x.
  const ModelConstants constants;
  BornArdonel born({kl_cell(4, CLHEP::Hep3Vector(0., 30., 0.))}, constants.configuration(),
                   CLHEP::Hep3Vector(0., 0., 100.));
  // Hit positions are global, so the detector's offset of 100 in z counts. The first hit lies 6
  // off the cell's centre in y and 3 in z.
  const std::vector<Json::Value> hits = {kl_hit(4, 2.5, CLHEP::Hep3Vector(120., 36., 97.)),
                                         kl_hit(4, 0.7, CLHEP::Hep3Vector(-480., 30., 100.))};
  // With the PMTs at x = -500 and +500, the hit at x = 120 is 620 and 380 away along x; the hit at
  // -480 lies on the axis, 20 and 980 away.
  const double distances[2][2] = {
      {std::sqrt(620. * 620. + 6. * 6. + 3. * 3.), std::sqrt(380. * 380. + 6. * 6. + 3. * 3.)},
      {20., 980.}};
  Json::Value document(Json::objectValue);
  seed_engine(17);
  const std::vector<Json::Value> records = born.module.make_kl_digits(hit_list(hits), document);
  // The same seed again lets expected_count repeat the draws that the module made. Nothing else
  // may draw from the engine between here and the last expected count.
  seed_engine(17);
  // An assertion and not an expectation, because the loop below indexes the records.
  ASSERT_EQ(records.size(), 4u);
  for (int hit = 0; hit < 2; ++hit)
    for (int pmt = 0; pmt < 2; ++pmt) {
      SCOPED_TRACE("hit " + std::to_string(hit) + ", PMT " + std::to_string(pmt));
      // Called once per record in the order hit, then PMT. Another order would pair the draws with
      // the wrong distances even if the module were right.
      const int expected =
          expected_count(constants, distances[hit][pmt], hits[hit]["energy_deposited"].asDouble());
      // Records lie two to a hit, PMT 0 first: hit 1 with PMT 0 is record 2.
      expect_record(records[2 * hit + pmt], hits[hit], 4, pmt, expected);
    }
  EXPECT_EQ(document["daq_event_type"], Json::Value("physics_event"));
}

TEST(ArdonelHitDigitization, KeyTextOfANegativeCell) {
  // Cell numbers are labels and may be below zero; the sign has to survive both in the key text
  // and in the number.
  BornArdonel born({kl_cell(-3, CLHEP::Hep3Vector())}, ModelConstants().configuration());
  Json::Value document(Json::objectValue);
  const std::vector<Json::Value> records = born.module.make_kl_digits(
      hit_list({kl_hit(-3, 1., CLHEP::Hep3Vector(10., 0., 0.))}), document);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["kl_key"].asString(), "KLChannelKey -3 0 kl");
  EXPECT_EQ(records[1]["kl_key"].asString(), "KLChannelKey -3 1 kl");
  EXPECT_EQ(records[1]["cell"], Json::Value(-3));
}

TEST(ArdonelHitDigitization, HitsWithoutAMemberOrACellFail) {
  // Cell 1 is the only one in the geometry, so a hit in cell 2 finds no module.
  BornArdonel born({kl_cell(1, CLHEP::Hep3Vector())}, ModelConstants().configuration());
  const Json::Value good = kl_hit(1, 1., CLHEP::Hep3Vector());
  // Works on a copy, so no case sees what another has removed.
  const auto without = [&good](std::vector<const char*> members) {
    Json::Value hit = good;
    for (const char* member : members) hit.removeMember(member);
    return hit;
  };
  // marked tells whether daq_event_type is expected after the failure. Where several members are
  // missing, the message shows which is looked for first: channel_id for a null hit, and momentum
  // before time.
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
    // A new document for each case, or the mark of one would show up in the next.
    Json::Value document(Json::objectValue);
    EXPECT_TRUE(
        throws_exception([&] { born.module.make_kl_digits(hit_list(test_case.hits), document); },
                         test_case.message, kLocation));
    // The mark comes after the check of a hit's members but before the search for its cell, so the
    // hit in cell 2 leaves it. It is not taken back either: a good hit followed by a bad one
    // leaves it too.
    EXPECT_EQ(document.isMember("daq_event_type"), test_case.marked);
  }
}

TEST(ArdonelHitDigitization, EventTypeMarkIsMadeOnlyForHitsAndNeverReplaced) {
  BornArdonel born({kl_cell(1, CLHEP::Hep3Vector())}, ModelConstants().configuration());
  const Json::Value hits = hit_list({kl_hit(1, 1., CLHEP::Hep3Vector())});
  // A null mark_before starts the document without the member, and a null mark_after expects none
  // at the end.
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
    // An unrelated member, there to show that the call leaves the rest of the document alone.
    document["spill_number"] = 9;
    if (!test_case.mark_before.isNull()) document["daq_event_type"] = test_case.mark_before;
    const std::vector<Json::Value> records = born.module.make_kl_digits(test_case.hits, document);
    // A null value has size 0 just as an empty array has, so both cases without hits expect no
    // records.
    EXPECT_EQ(records.size(), 2 * test_case.hits.size());
    Json::Value expected(Json::objectValue);
    expected["spill_number"] = 9;
    if (!test_case.mark_after.isNull()) expected["daq_event_type"] = test_case.mark_after;
    // Comparing whole documents also catches a member that should not have been added.
    EXPECT_EQ(document, expected);
  }
}

TEST(ArdonelHitDigitization, CellIsTheFirstIntegerCellOfTheKLModuleList) {
  const ModelConstants constants;
  // Depth first, the nested cell 5 at x = +200 comes before the later one at
  // the origin; the cell written as 6.0 is no integer cell.
  Json::Value holder(Json::objectValue);
  // The holder shifts its nested cell to x = 200, which puts that cell's PMTs at -300 and 700.
  holder["name"] = "Holder";
  holder["position"] = Json::Value(Json::arrayValue);
  for (double component : {200., 0., 0.}) holder["position"].append(component);
  holder["modules"].append(kl_cell(5, CLHEP::Hep3Vector()));
  Json::Value real_cell = kl_cell(6, CLHEP::Hep3Vector());
  // Stored as a real number, although its value is whole.
  real_cell["properties"]["Cell"] = 6.0;
  BornArdonel born({holder, kl_cell(5, CLHEP::Hep3Vector()), real_cell}, constants.configuration());

  Json::Value document(Json::objectValue);
  seed_engine(3);
  const std::vector<Json::Value> records = born.module.make_kl_digits(
      hit_list({kl_hit(5, 2., CLHEP::Hep3Vector(0., 0., 0.))}), document);
  seed_engine(3);
  ASSERT_EQ(records.size(), 2u);
  // The hit at the origin is 300 and 700 from the nested cell's PMTs. The later cell 5 would give
  // 500 and 500, so these counts tell which of the two was taken.
  EXPECT_EQ(records[0]["npe"].asInt(), expected_count(constants, 300., 2.));
  EXPECT_EQ(records[1]["npe"].asInt(), expected_count(constants, 700., 2.));

  // A module for cell 6 is in the geometry, yet the hit must fail as if there were none.
  EXPECT_TRUE(throws_exception(
      [&] { born.module.make_kl_digits(hit_list({kl_hit(6, 2., CLHEP::Hep3Vector())}), document); },
      "No KL module for hit", kLocation));
}

TEST(ArdonelHitDigitization, GeometryAndPositionFailuresAreTheLibrarys) {
  Json::Value no_second_pmt = kl_cell(1, CLHEP::Hep3Vector());
  // The geometry is still accepted at birth; the gap shows only when a hit needs the second PMT.
  no_second_pmt["properties"].removeMember("Pmt2Pos");
  BornArdonel born({no_second_pmt}, ModelConstants().configuration());
  Json::Value document(Json::objectValue);
  try {
    born.module.make_kl_digits(hit_list({kl_hit(1, 1., CLHEP::Hep3Vector())}), document);
    // Reached only if nothing was thrown; the test then fails but goes on to the second half.
    ADD_FAILURE() << "a cell without Pmt2Pos was digitized";
  } catch (const Exception& exc) {
    EXPECT_EQ(exc.GetLocation(), "VorlModule::propertyHep3Vector");
    // Only part of the message is compared, as its full wording belongs to the library.
    EXPECT_NE(exc.GetMessage().find("Pmt2Pos"), std::string::npos) << exc.GetMessage();
  }

  Json::Value no_position = kl_hit(1, 1., CLHEP::Hep3Vector());
  // The module still holds the cell without Pmt2Pos, so the location expected below also shows
  // that the hit's position is read before that property.
  no_position.removeMember("position");
  try {
    born.module.make_kl_digits(hit_list({no_position}), document);
    ADD_FAILURE() << "a hit without position was digitized";
  } catch (const Exception& exc) {
    EXPECT_EQ(exc.GetLocation(), "JsonWrapper::JsonToThreeVector");
  }
}

TEST(ArdonelHitDigitization, MeanCountAgreesWithTheModelsExpectation) {
  const ModelConstants constants;
  BornArdonel born({kl_cell(1, CLHEP::Hep3Vector())}, constants.configuration());
  const double energy = 5.;
  // The number sets how sharp the test is: the standard error shrinks with its square root, which
  // is about 63 here.
  const int hits_per_position = 4000;
  // Distances to PMT 0 and PMT 1 for hits at x = -500, 0 and +300.
  const struct {
    // The PMTs sit at -500 and +500, so a hit at x = 300 is 800 from PMT 0 and 200 from PMT 1.
    double x;
    double distances[2];
  } positions[] = {{-500., {0., 1000.}}, {0., {500., 500.}}, {300., {800., 200.}}};
  // A fixed seed makes the outcome repeatable. It is set once, so the three positions use
  // successive draws and not the same ones.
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
        // Two records per hit, so stepping by 2 from pmt picks out one PMT's counts.
        const double count = records[2 * index + pmt]["npe"].asDouble();
        sum += count;
        sum_of_squares += count * count;
      }
      const double mean = sum / hits_per_position;
      // The mean of the squares less the square of the mean, taken from the sample itself, so no
      // formula for the spread is assumed.
      const double variance = sum_of_squares / hits_per_position - mean * mean;
      const double standard_error = std::sqrt(variance / hits_per_position);
      const double distance = position.distances[pmt];
      // The product of the model's mean factors, without any random draw; attenuation is the one
      // factor that changes with distance.
      const double expected =
          energy / constants.conversion_factor * constants.light_collection_eff *
          expected_attenuation(constants, distance) * constants.light_guide_eff *
          constants.quantum_eff * constants.pmt_gain;
      // Five standard errors are about 0.08 of the spread of a single count, as 5 / 63.2 = 0.079:
      // wide enough for chance, narrow enough to show a wrong factor.
      EXPECT_NEAR(mean, expected, 5. * standard_error)
          << "x = " << position.x << ", PMT " << pmt << ", standard error " << standard_error;
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace NEBU
