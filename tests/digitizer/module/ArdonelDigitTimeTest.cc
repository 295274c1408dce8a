// The time of a digit: when the light of the earliest hit with
// photoelectrons reaches the PMT, Gauss-smeared and binned; the two ends of a
// cell tell where along it the hit was.
#include <cmath>
#include <string>
#include <vector>

#include <CLHEP/Random/RandGauss.h>
#include <gtest/gtest.h>

#include "tests/digitizer/ArdonelTestSupport.hh"

namespace NEBU {
namespace test {
namespace {

// Drives the digitizer at three levels to pin down the time of a digit: whole spills through
// _process, per-PMT records from make_kl_digits, and event assembly through fill_kl_evt. A hit's
// time plus its light path over this speed, in mm per ns, becomes a record's arrival_time;
// assembly picks one arrival per channel, smears it and bins it. Most tests set the resolution to
// 0 and leave out the bin width, so that times come out exact and each step can be checked alone.
// The smearing tests reseed the random engine and compare either the exact sequence of draws or
// the spread of many events.
const double kLightSpeed = 170.;

// A null bin width adds no V1724_TDC_Bin_Width, and the tests that pass one expect times that are
// not binned. A resolution of 0 takes the smearing away, so expected times can be written down
// directly.
Json::Value timed_configuration(double resolution, const Json::Value& bin_width) {
  Json::Value configuration = ModelConstants().configuration();
  configuration["KLfibreLightSpeed"] = kLightSpeed;
  configuration["KLtimeResolution"] = resolution;
  if (!bin_width.isNull()) configuration["V1724_TDC_Bin_Width"] = bin_width;
  return configuration;
}

// Adds the member that make_kl_digits writes when times are configured, so fill_kl_evt can be
// tested without hits.
Json::Value timed_record(int cell, int pmt, int npe, double arrival) {
  Json::Value record = readout_record(cell, pmt, npe, "k");
  record["arrival_time"] = arrival;
  return record;
}

// Two cells with two PMTs each make the four channels that the noise test counts on.
std::vector<Json::Value> two_cells() {
  return {kl_cell(0, CLHEP::Hep3Vector()), kl_cell(1, CLHEP::Hep3Vector(0., 30., 0.))};
}

TEST(ArdonelDigitTime, HalfTheTimeDifferenceTimesTheSpeedIsThePositionAlongTheCell) {
  const CLHEP::Hep3Vector centre(0., 90., 0.);
  BornArdonel born({kl_cell(3, centre)}, timed_configuration(0., Json::Value()));
  const double xs[] = {-450., -200., 0., 130., 470.};
  std::vector<Json::Value> hit_lists;
  // Each hit goes into an event of its own; in one event they would share the two channels, and
  // only the earliest arrival would be left.
  for (const double x : xs) {
    Json::Value hits(Json::arrayValue);
    hits.append(kl_hit(3, 10., CLHEP::Hep3Vector(x, centre.y(), centre.z())));
    hit_lists.push_back(hits);
  }
  Json::Value document = spill(hit_lists);
  seed_engine(2);
  born.module._process(&document);
  // For x = -200 the light travels 300 mm to PMT 0 and 700 mm to PMT 1, so t0 is about 14.265 ns
  // and t1 about 16.618 ns. Half the difference times 170 gives 200, which is -x.
  for (Json::ArrayIndex event = 0; event < hit_lists.size(); ++event) {
    SCOPED_TRACE("hit at x = " + std::to_string(xs[event]));
    const Json::Value& kl = document["recon_events"][event]["kl_event"]["kl_digits"]["kl"];
    ASSERT_EQ(kl.size(), 2u);
    const double t0 = kl[0]["time"].asDouble();
    const double t1 = kl[1]["time"].asDouble();
    // The hit's own time is 12.5 ns; PMT 0 sits at x = -500 mm, PMT 1 at 500.
    EXPECT_DOUBLE_EQ(t0, 12.5 + (xs[event] + 500.) / kLightSpeed);
    EXPECT_DOUBLE_EQ(t1, 12.5 + (500. - xs[event]) / kLightSpeed);
    // (t1 - t0) / 2 times the speed: the distance from the centre toward
    // PMT 0, that is -x.
    EXPECT_NEAR((t1 - t0) / 2. * kLightSpeed, -xs[event], 1e-9);
  }
}

// Records with zero or negative npe may still belong to the channel, but their arrival is passed
// over: in the third case 1.0 and 2.0 are earlier, yet the digit gets 7.0.
TEST(ArdonelDigitTime, ADigitTakesTheEarliestArrivalOfTheRecordsWithPhotoelectrons) {
  const struct {
    const char* name;
    std::vector<Json::Value> records;
    Json::Value time;
  } cases[] = {
      {"one record", {timed_record(1, 0, 40, 8.25)}, 8.25},
      {"the earliest of several",
       {timed_record(1, 0, 40, 8.25), timed_record(1, 0, 30, 5.5), timed_record(1, 0, 10, 6.)},
       5.5},
      {"records without photoelectrons do not count",
       {timed_record(1, 0, 0, 1.), timed_record(1, 0, 50, 7.), timed_record(1, 0, -5, 2.)},
       7.},
      {"no photoelectrons, no time", {timed_record(1, 0, 0, 1.)}, Json::Value()},
  };
  Json::Value configuration = timed_configuration(0., Json::Value());
  // Lets a charge of 0 through, so that a digit without photoelectrons shows.
  configuration["Do_V1724_Zero_Suppression"] = true;
  configuration["V1724_Zero_Suppression_Threshold"] = -100;
  BornArdonel born(two_cells(), configuration);
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    const Json::Value kl = born.module.fill_kl_evt(0, test_case.records);
    ASSERT_EQ(kl.size(), 1u);
    // A digit without photoelectrons lacks the member altogether; it does not carry a null time.
    EXPECT_EQ(kl[0].isMember("time"), !test_case.time.isNull());
    if (!test_case.time.isNull()) {
      EXPECT_EQ(kl[0]["time"], test_case.time);
    }
  }
}

// Binning rounds down, not toward zero: -0.1 in bins of 0.5 is bin -1 and gives -0.5, where
// truncation would give 0. Likewise 7.3 / 0.25 is 29.2, so bin 29 starts at 7.25.
TEST(ArdonelDigitTime, TheTdcGivesTheStartOfTheBinATimeFallsIn) {
  const struct {
    double arrival;
    double bin_width;
    double time;
  } cases[] = {
      {4., 0.5, 4.}, {4.49, 0.5, 4.}, {4.5, 0.5, 4.5}, {-0.1, 0.5, -0.5}, {7.3, 0.25, 7.25},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(std::to_string(test_case.arrival) + " in bins of " +
                 std::to_string(test_case.bin_width));
    BornArdonel born(two_cells(), timed_configuration(0., test_case.bin_width));
    const Json::Value kl = born.module.fill_kl_evt(0, {timed_record(0, 1, 9, test_case.arrival)});
    ASSERT_EQ(kl.size(), 1u);
    EXPECT_DOUBLE_EQ(kl[0]["time"].asDouble(), test_case.time);
  }
}

// Replays the random numbers by hand, so the order of draws is part of what is tested. One draw
// more or fewer in the module would shift all later numbers and with them the later events.
TEST(ArdonelDigitTime, SmearingDrawsOncePerTimedDigitAfterTheNoise) {
  Json::Value configuration = timed_configuration(0.3, 0.125);
  configuration["V1724_Noise_Sigma"] = 4.;
  configuration["Do_V1724_Zero_Suppression"] = true;
  configuration["V1724_Zero_Suppression_Threshold"] = 5;
  BornArdonel born(two_cells(), configuration);
  const std::vector<Json::Value> records = {
      timed_record(1, 0, 300, 4.), timed_record(0, 1, 200, 3.), timed_record(0, 1, 100, 2.5)};
  seed_engine(64);
  std::vector<Json::Value> events;
  events.reserve(40);
  // All 40 events run before the engine is reseeded, because the module and the replay draw from
  // the same engine and must not interleave.
  for (int event = 0; event < 40; ++event)
    events.push_back(born.module.fill_kl_evt(event, records));

  // The four channels' noise, then one smearing per digit with a time.
  seed_engine(64);
  int noise_digits = 0;
  for (int event = 0; event < 40; ++event) {
    SCOPED_TRACE("event " + std::to_string(event));
    double noise[4];
    // Noise is drawn for all four channels, with or without a signal, in the order cell 0 PMT 0,
    // cell 0 PMT 1, cell 1 PMT 0, cell 1 PMT 1. That is why the channel's index is 2 * cell + pmt.
    for (double& channel_noise : noise) channel_noise = 4. * CLHEP::RandGauss::shoot();
    Json::Value expected(Json::arrayValue);
    // Builds the digit expected for one channel, or none if the rounded charge does not exceed the
    // threshold: noise of 5.4 rounds to 5 and is dropped, 5.5 rounds to 6 and stays. A negative
    // arrival marks a channel without records, whose digit has no time and takes its key from the
    // channel instead of a record.
    const auto add = [&](int cell, int pmt, double signal, double arrival) {
      const int charge = static_cast<int>(std::floor(signal + noise[2 * cell + pmt] + 0.5));
      if (charge <= 5) return;
      Json::Value digit = assembled_digit(charge,
                                          cell == 0 && pmt == 0   ? "KLChannelKey 0 0 kl"
                                          : cell == 1 && pmt == 1 ? "KLChannelKey 1 1 kl"
                                                                  : "k",
                                          cell, pmt, event);
      if (arrival >= 0.) digit["time"] = arrival;
      expected.append(digit);
    };
    // Channels with records come first, in the order of their first records, then the remaining
    // ones by cell and PMT. The records of 200 and 100 in cell 0 merge to 300 with the earlier
    // arrival, 2.5.
    add(1, 0, 300., 4.);
    add(0, 1, 300., 2.5);
    add(0, 0, 0., -1.);
    add(1, 1, 0., -1.);
    // A second pass, because the smearing draws start only after all the noise draws of the event.
    // A digit of noise alone must be skipped without drawing.
    for (Json::Value& digit : expected) {
      if (!digit.isMember("time")) {
        ++noise_digits;
        continue;
      }
      // Smearing comes before binning, so the final time is still the start of a bin.
      const double smeared = digit["time"].asDouble() + 0.3 * CLHEP::RandGauss::shoot();
      digit["time"] = std::floor(smeared / 0.125) * 0.125;
    }
    EXPECT_EQ(events[event], expected);
  }
  // Without such digits the test would not show that they use up no smearing draw.
  EXPECT_GT(noise_digits, 0) << "digits of noise alone should have come between the times";
}

// The variance is the stochastic term squared over the photoelectrons plus the constant squared. A
// sum of 400 is 4 photoelectrons, so 2.5 and 0.1 give sqrt(1.5625 + 0.01), about 1.254. The last
// case reaches the same width only if the sums of both records, 200 each, are added before the
// resolution is computed.
TEST(ArdonelDigitTime, TheSmearingHasTheResolutionOfTheDigitsAmplitude) {
  // The model's gain is 100: a sum of 100 n is n photoelectrons.
  const struct {
    const char* name;
    double constant;
    double stochastic;
    std::vector<int> sums;
  } cases[] = {
      {"a constant resolution", 0.2, 0., {50}},
      {"4 photoelectrons", 0.1, 2.5, {400}},
      {"100 photoelectrons", 0.1, 2.5, {10000}},
      {"2500 photoelectrons", 0.1, 2.5, {250000}},
      {"the stochastic term alone", 0., 2.5, {2500}},
      {"the channel's sum of two hits decides", 0.1, 2.5, {200, 200}},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    Json::Value configuration = timed_configuration(test_case.constant, Json::Value());
    configuration["KLtimeResolutionStochastic"] = test_case.stochastic;
    BornArdonel born(two_cells(), configuration);
    std::vector<Json::Value> records;
    int sum = 0;
    for (const int npe : test_case.sums) {
      records.push_back(timed_record(1, 1, npe, 20.));
      sum += npe;
    }
    const double photoelectrons = sum / 100.;
    const double resolution =
        std::sqrt(test_case.stochastic * test_case.stochastic / photoelectrons +
                  test_case.constant * test_case.constant);
    seed_engine(8);
    const int events = 20000;
    double total = 0., sum_of_squares = 0.;
    for (int event = 0; event < events; ++event) {
      const Json::Value kl = born.module.fill_kl_evt(0, records);
      // Taking off the common arrival of 20 leaves the smearing alone, and its mean should be 0.
      const double offset = kl[0]["time"].asDouble() - 20.;
      total += offset;
      sum_of_squares += offset * offset;
    }
    const double mean = total / events;
    // Five standard errors of the mean and of the width.
    EXPECT_NEAR(mean, 0., 5. * resolution / std::sqrt(events));
    // With 20000 events the tolerance is 5 / 200, or 2.5 percent of the resolution; for the mean
    // it is about 3.5 percent.
    EXPECT_NEAR(std::sqrt(sum_of_squares / events - mean * mean), resolution,
                5. * resolution / std::sqrt(2. * events));
  }
}

// The same bad hit goes through a module with a light speed and one without: the first must name
// event, hit and value, the second must not mind.
TEST(ArdonelDigitTime, WithTheTimeOnAHitNeedsANumericTime) {
  BornArdonel timed(two_cells(), timed_configuration(0., Json::Value()));
  BornArdonel untimed(two_cells(), ModelConstants().configuration());
  const struct {
    const char* name;
    Json::Value time;
    const char* quoted;
  } cases[] = {
      {"text", "12.5", "\"12.5\""},
      {"null", Json::Value(), "null"},
      {"an object", parse("{\"t\": 1}"), "{\"t\":1}"},
      {"a boolean", true, "true"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    Json::Value hits(Json::arrayValue);
    hits.append(kl_hit(1, 2., CLHEP::Hep3Vector(0., 30., 0.)));
    hits.append(kl_hit(0, 2., CLHEP::Hep3Vector()));
    hits[1]["time"] = test_case.time;
    // The null first event and the good hit 0 show that the message counts both events and hits
    // from 0 and names the one at fault.
    Json::Value document = spill({Json::Value(), hits});
    EXPECT_TRUE(throws_exception(
        [&] { timed.module._process(&document); },
        std::string("Event 1, KL hit 1: \"time\" is ") + test_case.quoted + ", not a number",
        "Ardonel::make_kl_digits"));
    // Without the time it is only carried along.
    Json::Value untimed_document = spill({Json::Value(), hits});
    EXPECT_NO_THROW(untimed.module._process(&untimed_document));
  }
}

// Follows arrival_time from the method that writes it to the one that reads it. At x = 100 the
// light has 600 mm to go to PMT 0 and 400 mm to PMT 1, and the records come in that order.
TEST(ArdonelDigitTime, FullRecordsCarryTheArrivalAndFillKlEvtNeedsIt) {
  BornArdonel born(two_cells(), timed_configuration(0., Json::Value()));
  Json::Value hits(Json::arrayValue);
  hits.append(kl_hit(1, 2., CLHEP::Hep3Vector(100., 30., 0.)));
  Json::Value document(Json::objectValue);
  const std::vector<Json::Value> records = born.module.make_kl_digits(hits, document);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_DOUBLE_EQ(records[0]["arrival_time"].asDouble(), 12.5 + 600. / kLightSpeed);
  EXPECT_DOUBLE_EQ(records[1]["arrival_time"].asDouble(), 12.5 + 400. / kLightSpeed);

  Json::Value without = readout_record(1, 0, 20, "k");
  Json::Value text = timed_record(1, 0, 20, 1.);
  text["arrival_time"] = "1.0";
  const struct {
    const char* name;
    Json::Value record;
    const char* message;
  } cases[] = {
      {"no arrival", without, "KL digit record 0: \"arrival_time\" is null, not a number"},
      {"an arrival that is text", text,
       "KL digit record 0: \"arrival_time\" is \"1.0\", not a number"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    EXPECT_TRUE(throws_exception([&] { born.module.fill_kl_evt(0, {test_case.record}); },
                                 test_case.message, "Ardonel::fill_kl_evt"));
  }
  // A record without photoelectrons needs no arrival.
  Json::Value dark = readout_record(1, 0, 0, "k");
  // With npe 0 the missing arrival is not an error, and as the charge is 0 too, the result is an
  // empty array.
  EXPECT_EQ(born.module.fill_kl_evt(0, {dark}), Json::Value(Json::arrayValue));
}

}  // namespace
}  // namespace test
}  // namespace NEBU
