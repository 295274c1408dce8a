// The board's gate: light that reaches a PMT outside [start, end] gives it
// no photoelectrons, after the same draws, and the digit's time comes from
// the hits inside.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/digitizer/ArdonelTestSupport.hh"

namespace NEBU {
namespace test {
namespace {

const double kLightSpeed = 170.;
// A hit in the middle of a cell reaches either PMT 500 mm away.
const double kTravel = 500. / kLightSpeed;

Json::Value gated_configuration(std::optional<double> start, std::optional<double> end) {
  Json::Value configuration = ModelConstants().configuration();
  configuration["KLfibreLightSpeed"] = kLightSpeed;
  configuration["KLtruthLinks"] = true;
  if (start) configuration["KLtimeWindowStart"] = *start;
  if (end) configuration["KLtimeWindowEnd"] = *end;
  return configuration;
}

// The digits of two events: hits at `times` in the middle of cell 0, then
// one hit on cell 1 inside the gate of every case, whose digits no gate
// changes.
Json::Value digits(const Json::Value& configuration, const std::vector<double>& times) {
  BornArdonel born({kl_cell(0, CLHEP::Hep3Vector()), kl_cell(1, CLHEP::Hep3Vector(0., 30., 0.))},
                   configuration);
  Json::Value gated(Json::arrayValue), other(Json::arrayValue);
  for (const double time : times) {
    Json::Value hit = kl_hit(0, 2., CLHEP::Hep3Vector());
    hit["time"] = time;
    gated.append(hit);
  }
  Json::Value inside = kl_hit(1, 3., CLHEP::Hep3Vector(100., 30., 0.));
  inside["time"] = 60.;
  other.append(inside);
  Json::Value document = spill({gated, other});
  seed_engine(17);
  born.module._process(&document);
  Json::Value kl(Json::arrayValue);
  for (const Json::Value& event : document["recon_events"])
    kl.append(event["kl_event"]["kl_digits"]["kl"]);
  return kl;
}

TEST(ArdonelTimeWindow, HitsOutsideTheGateGiveNothingAndNoOtherDrawMoves) {
  const struct {
    const char* name;
    std::optional<double> start;
    std::optional<double> end;
    std::vector<double> times;
    std::vector<bool> inside;
  } cases[] = {
      {"a late hit is cut", 0., 300., {12.5, 1000.}, {true, false}},
      {"an early hit is cut, the time is the later's", 0., 300., {-50., 20.}, {false, true}},
      {"the ends belong to the gate", 12.5 + kTravel, 100. + kTravel, {12.5, 100.}, {true, true}},
      {"an end alone", std::nullopt, 100., {12.5, 200.}, {true, false}},
      {"a start alone", 50., std::nullopt, {12.5, 200.}, {false, true}},
      {"every hit outside: no digit", 0., 300., {-10., 301.}, {false, false}},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    const Json::Value open =
        digits(gated_configuration(std::nullopt, std::nullopt), test_case.times);
    const Json::Value gated =
        digits(gated_configuration(test_case.start, test_case.end), test_case.times);
    // The open gate's truth links give each hit's count at each PMT.
    ASSERT_EQ(open[0].size(), 2u);
    Json::Value expected(Json::arrayValue);
    for (Json::Value digit : open[0]) {
      int charge = 0;
      std::optional<double> time;
      for (Json::Value& link : digit["hits"]) {
        const int hit = link["hit"].asInt();
        if (!test_case.inside[hit]) {
          link["npe"] = 0;
          continue;
        }
        charge += link["npe"].asInt();
        const double arrival = test_case.times[hit] + kTravel;
        if (link["npe"].asInt() > 0 && (!time || arrival < *time)) time = arrival;
      }
      if (charge <= 0) continue;
      digit["charge_pm"] = digit["charge_mm"] = charge;
      digit["time"] = *time;
      expected.append(digit);
    }
    EXPECT_EQ(gated[0], expected);
    EXPECT_EQ(gated[1], open[1]);
  }
}

}  // namespace
}  // namespace test
}  // namespace NEBU
