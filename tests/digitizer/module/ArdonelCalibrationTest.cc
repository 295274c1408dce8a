// Per-channel calibration: a file of gains, pedestals, noises, thresholds
// and dead channels, and a gain miscalibration drawn at birth from an engine
// of its own.
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <CLHEP/Random/JamesRandom.h>
#include <CLHEP/Random/RandGauss.h>
#include <gtest/gtest.h>

#include "tests/digitizer/ArdonelTestSupport.hh"

namespace NEBU {
namespace test {
namespace {

const char* const kBirthLocation = "Ardonel::_birth";

Json::Value channel_entry(int cell, int pmt) {
  Json::Value entry(Json::objectValue);
  entry["cell"] = cell;
  entry["pmt"] = pmt;
  return entry;
}

std::string calibration_text(const std::vector<Json::Value>& entries) {
  Json::Value document(Json::objectValue);
  document["description"] = "test channels";
  document["channels"] = json_array(entries);
  return json_text(document);
}

// A module on `cells` stacked cells whose datacards name a calibration file
// of `entries`.
struct CalibratedArdonel {
  CalibratedArdonel(int cells, Json::Value configuration, const std::vector<Json::Value>& entries)
      : born(stacked_cells(cells), ModelConstants().configuration()) {
    // A calibration file may carry comments, as datacards do.
    configuration["KLcalibrationFilename"] =
        born.folder.write("calibration.json", "// KL test channels\n" + calibration_text(entries));
    born.module.birth(born.datacards(configuration));
  }

  BornArdonel born;
};

Json::Value board_configuration() {
  Json::Value configuration = ModelConstants().configuration();
  configuration["Do_V1724_Zero_Suppression"] = true;
  configuration["V1724_Zero_Suppression_Threshold"] = 10;
  configuration["V1724_ADC_Range_Max"] = 1000;
  return configuration;
}

TEST(ArdonelCalibration, EachChannelIsReadOutWithWhatTheFileGivesIt) {
  Json::Value gain = channel_entry(1, 0);
  gain["gain"] = 1.5;
  Json::Value dead = channel_entry(1, 1);
  dead["dead"] = true;
  Json::Value threshold = channel_entry(2, 0);
  threshold["threshold"] = 40;
  threshold["pedestal"] = 50;
  Json::Value pedestal = channel_entry(2, 1);
  pedestal["pedestal"] = 200;
  Json::Value alive = channel_entry(0, 0);
  alive["dead"] = false;
  CalibratedArdonel calibrated(3, board_configuration(), {gain, dead, threshold, pedestal, alive});

  const auto digit = [](int charge, int cell, int pmt, int saturated) {
    Json::Value expected = assembled_digit(charge, "k", cell, pmt, 0);
    expected["saturated"] = saturated;
    return expected;
  };
  const struct {
    const char* name;
    int cell;
    int pmt;
    int npe;
    std::vector<Json::Value> expected;
  } cases[] = {
      {"the gain multiplies the sum, rounded by the ADC", 1, 0, 101, {digit(152, 1, 0, 0)}},
      {"a dead channel gives nothing", 1, 1, 500, {}},
      {"the channel's threshold replaces the board's: at it", 2, 0, 40, {}},
      {"the channel's threshold replaces the board's: above it", 2, 0, 41, {digit(41, 2, 0, 0)}},
      {"the channel's pedestal cuts the range lower", 2, 1, 801, {digit(800, 2, 1, 1)}},
      {"the board's own pedestal and threshold elsewhere", 0, 1, 11, {digit(11, 0, 1, 0)}},
      {"the board's threshold elsewhere", 0, 1, 10, {}},
      {"false is alive", 0, 0, 999, {digit(999, 0, 0, 0)}},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    const Json::Value kl = calibrated.born.module.fill_kl_evt(
        0, {readout_record(test_case.cell, test_case.pmt, test_case.npe, "k")});
    EXPECT_EQ(kl, json_array(test_case.expected));
  }
  // With zero suppression off no threshold applies, the channel's neither.
  Json::Value off = board_configuration();
  off["Do_V1724_Zero_Suppression"] = false;
  CalibratedArdonel unsuppressed(3, off, {threshold});
  EXPECT_EQ(unsuppressed.born.module.fill_kl_evt(0, {readout_record(2, 0, 5, "k")}),
            json_array({digit(5, 2, 0, 0)}));
}

TEST(ArdonelCalibration, AFittedCalibrationIsReadForItsGainsAlone) {
  // What a fit adds, its errors and quality per channel and the attenuation
  // per cell, changes no digit.
  Json::Value fitted = channel_entry(1, 0);
  fitted["gain"] = 1.5;
  fitted["gain_error"] = 0.004;
  fitted["fit"]["digits"] = 812;
  CalibratedArdonel calibrated(3, board_configuration(), {});
  Json::Value document(Json::objectValue);
  document["channels"] = json_array({fitted});
  document["cells"] = json_array({Json::Value(Json::objectValue)});
  document["cells"][0]["cell"] = 1;
  document["cells"][0]["attenuation"]["long"] = 2400.;
  Json::Value configuration = board_configuration();
  configuration["KLcalibrationFilename"] =
      calibrated.born.folder.write("fitted.json", json_text(document));
  calibrated.born.module.birth(calibrated.born.datacards(configuration));
  // 101 photoelectrons at the file's gain of 1.5, rounded half up by the
  // board's ADC.
  Json::Value expected = assembled_digit(152, "k", 1, 0, 0);
  expected["saturated"] = 0;
  EXPECT_EQ(calibrated.born.module.fill_kl_evt(0, {readout_record(1, 0, 101, "k")}),
            json_array({expected}));
}

// The digits of `events` events of hits on every cell, with noise.
Json::Value noisy_spill(int cells, int events) {
  std::vector<Json::Value> hit_lists;
  for (int event = 0; event < events; ++event) {
    Json::Value hits(Json::arrayValue);
    for (int cell = event % 3; cell < cells; cell += 2)
      hits.append(kl_hit(cell, 0.05 * (event % 7), CLHEP::Hep3Vector(-200., 30. * cell, 0.)));
    hit_lists.push_back(hits);
  }
  return spill(hit_lists);
}

TEST(ArdonelCalibration, ADeadChannelNeverGivesADigitAndChangesNoOtherOne) {
  const int cells = 4;
  Json::Value configuration = board_configuration();
  configuration["V1724_Noise_Sigma"] = 6.;
  configuration["V1724_Zero_Suppression_Threshold"] = 5;
  configuration["KLadcConversionFactor"] = 20.;
  Json::Value first_dead = channel_entry(0, 1);
  first_dead["dead"] = true;
  Json::Value second_dead = channel_entry(2, 0);
  second_dead["dead"] = true;
  CalibratedArdonel with_dead(cells, configuration, {first_dead, second_dead});
  CalibratedArdonel all_alive(cells, configuration, {});

  Json::Value dead_document = noisy_spill(cells, 300);
  Json::Value alive_document = noisy_spill(cells, 300);
  seed_engine(77);
  with_dead.born.module._process(&dead_document);
  seed_engine(77);
  all_alive.born.module._process(&alive_document);

  const std::set<std::pair<int, int>> dead = {{0, 1}, {2, 0}};
  int dropped = 0;
  for (Json::ArrayIndex event = 0; event < 300; ++event) {
    SCOPED_TRACE("event " + std::to_string(event));
    Json::Value expected(Json::arrayValue);
    for (const Json::Value& digit :
         alive_document["recon_events"][event]["kl_event"]["kl_digits"]["kl"]) {
      if (dead.count({digit["cell"].asInt(), digit["pmt"].asInt()}))
        ++dropped;
      else
        expected.append(digit);
    }
    // Every other digit is the same: a dead channel still draws its noise.
    EXPECT_EQ(dead_document["recon_events"][event]["kl_event"]["kl_digits"]["kl"], expected);
  }
  EXPECT_GT(dropped, 100) << "the dead channels should have had digits to lose";
}

// The charge per channel of a sum of a million photoelectrons, zero
// suppression off: the gain to six places.
std::vector<int> gain_charges(const KLDocumentDigitizer& module, int cells) {
  std::vector<int> charges;
  for (int cell = 0; cell < cells; ++cell)
    for (int pmt = 0; pmt < 2; ++pmt) {
      const Json::Value kl = module.fill_kl_evt(0, {readout_record(cell, pmt, 1000000, "k")});
      charges.push_back(kl.empty() ? 0 : kl[0]["charge_pm"].asInt());
    }
  return charges;
}

Json::Value miscalibrated_configuration(double spread, long seed) {
  Json::Value configuration = ModelConstants().configuration();
  configuration["KLgainMiscalibrationSpread"] = spread;
  configuration["KLmiscalibrationSeed"] = static_cast<Json::Int64>(seed);
  return configuration;
}

TEST(ArdonelCalibration, MiscalibrationComesFromItsOwnEngineSeededByTheDatacards) {
  const int cells = 6;
  const double spread = 0.2;
  Json::Value gain = channel_entry(3, 1);
  gain["gain"] = 2.;
  CalibratedArdonel first(cells, miscalibrated_configuration(spread, 4242), {gain});

  // The factors as the engine of that seed gives them, channel after
  // channel, times the file's gain.
  CLHEP::HepJamesRandom engine(4242);
  CLHEP::RandGauss gauss(engine);
  std::vector<int> expected;
  for (int channel = 0; channel < 2 * cells; ++channel) {
    const double factor = std::max(0., 1. + spread * gauss.fire()) * (channel == 7 ? 2. : 1.);
    expected.push_back(static_cast<int>(std::trunc(1000000 * factor)));
  }
  EXPECT_EQ(gain_charges(first.born.module, cells), expected);

  // Born apart, after other draws of the default engine: the same.
  seed_engine(9);
  CLHEP::RandGauss::shoot();
  CalibratedArdonel second(cells, miscalibrated_configuration(spread, 4242), {gain});
  EXPECT_EQ(gain_charges(second.born.module, cells), expected);
  // Another seed, another miscalibration.
  CalibratedArdonel other(cells, miscalibrated_configuration(spread, 4243), {gain});
  const std::vector<int> other_charges = gain_charges(other.born.module, cells);
  int differ = 0;
  for (std::size_t channel = 0; channel < expected.size(); ++channel)
    differ += other_charges[channel] != expected[channel];
  EXPECT_EQ(differ, 2 * cells);
}

TEST(ArdonelCalibration, BirthLeavesTheSpillsDrawsAlone) {
  seed_engine(31);
  const double undisturbed[2] = {CLHEP::RandGauss::shoot(), CLHEP::RandGauss::shoot()};
  seed_engine(31);
  const double first = CLHEP::RandGauss::shoot();
  CalibratedArdonel calibrated(8, miscalibrated_configuration(0.1, 5), {});
  EXPECT_EQ(first, undisturbed[0]);
  EXPECT_EQ(CLHEP::RandGauss::shoot(), undisturbed[1]);
}

TEST(ArdonelCalibration, AMiscalibrationHasTheSpreadItIsGiven) {
  const int cells = 500;
  const double spread = 0.05;
  BornArdonel born(stacked_cells(cells), miscalibrated_configuration(spread, 17));
  const std::vector<int> charges = gain_charges(born.module, cells);
  double sum = 0., sum_of_squares = 0.;
  for (const int charge : charges) {
    const double factor = charge / 1e6;
    sum += factor;
    sum_of_squares += factor * factor;
  }
  const double count = static_cast<double>(charges.size());
  const double mean = sum / count;
  // Five standard errors of the mean and of the width of 1,000 channels.
  EXPECT_NEAR(mean, 1., 5. * spread / std::sqrt(count));
  EXPECT_NEAR(std::sqrt(sum_of_squares / count - mean * mean), spread,
              5. * spread / std::sqrt(2. * count));
}

::testing::AssertionResult birth_fails(KLDocumentDigitizer& module, const std::string& datacards,
                                       const std::string& message) {
  try {
    module.birth(datacards);
  } catch (const Exception& exc) {
    if (exc.GetMessage().compare(0, message.size(), message) == 0 &&
        exc.GetLocation() == kBirthLocation)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "\"" << exc.GetMessage() << "\" at " << exc.GetLocation();
  }
  return ::testing::AssertionFailure() << "birth succeeded";
}

TEST(ArdonelCalibration, ACalibrationFileThatCannotBeUsedFailsBirthAndChangesNothing) {
  Json::Value configuration = board_configuration();
  configuration["V1724_Noise_Sigma"] = 2.;
  Json::Value gain = channel_entry(1, 0);
  gain["gain"] = 1.3;
  CalibratedArdonel calibrated(3, configuration, {gain});
  Json::Value hits(Json::arrayValue);
  hits.append(kl_hit(1, 4., CLHEP::Hep3Vector(-100., 30., 0.)));
  const auto processed = [&] {
    Json::Value document = spill({hits, Json::Value()});
    seed_engine(3);
    calibrated.born.module._process(&document);
    return document;
  };
  const Json::Value before = processed();

  const auto entry_with = [](const char* member, const Json::Value& value) {
    Json::Value entry = channel_entry(1, 1);
    entry[member] = value;
    return entry;
  };
  const auto entries = [](const std::vector<Json::Value>& list) { return calibration_text(list); };
  Json::Value no_cell(Json::objectValue);
  no_cell["pmt"] = 0;
  Json::Value no_pmt(Json::objectValue);
  no_pmt["cell"] = 0;
  const TemporaryFolder& folder = calibrated.born.folder;
  const std::string file = folder.path("bad.json");
  const std::string prefix = "Calibration file '" + file + "'";
  const std::string channel = prefix + ", channel 1";
  const struct {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"not JSON", "{\"channels\": [", prefix + " is not JSON: "},
      {"a list", "[]", prefix + " is [], not an object"},
      {"a member of another name", "{\"channels\": [], \"chanels\": []}",
       prefix + ": unknown member \"chanels\""},
      {"no channels", "{\"description\": \"x\"}", prefix + ": no \"channels\""},
      {"channels that are no list", "{\"channels\": {}}",
       prefix + ": \"channels\" is {}, not an array"},
      {"an entry that is no object", entries({gain, Json::Value(3)}),
       channel + " is 3, not an object"},
      {"no cell", entries({gain, no_cell}), channel + ": no \"cell\""},
      {"no PMT", entries({gain, no_pmt}), channel + ": no \"pmt\""},
      {"a fractional cell", entries({gain, entry_with("cell", 1.5)}),
       channel + ": \"cell\" is 1.5, not an integer"},
      {"a third PMT", entries({gain, entry_with("pmt", 2)}),
       channel + ": \"pmt\" is 2, not 0 or 1"},
      {"a negative PMT", entries({gain, entry_with("pmt", -1)}),
       channel + ": \"pmt\" is -1, not 0 or 1"},
      {"a gain of 0", entries({gain, entry_with("gain", 0)}),
       channel + ": \"gain\" is 0, not a finite number above 0"},
      {"a gain that is text", entries({gain, entry_with("gain", "1.1")}),
       channel + ": \"gain\" is \"1.1\", not a finite number above 0"},
      {"a negative pedestal", entries({gain, entry_with("pedestal", -3)}),
       channel + ": \"pedestal\" is -3, not an integer from 0 to 2147483647"},
      {"a pedestal at the top of the range", entries({gain, entry_with("pedestal", 1000)}),
       channel + ": \"pedestal\" is 1000, not below V1724_ADC_Range_Max (1000)"},
      {"a negative noise", entries({gain, entry_with("noise", -0.5)}),
       channel + ": \"noise\" is -0.5, not a finite number of 0 or more"},
      {"an infinite noise",
       "{\"channels\": [{\"cell\": 1, \"pmt\": 0}, {\"cell\": 1, \"pmt\": 1, \"noise\": "
       "Infinity}]}",
       channel + ": \"noise\" is "},
      {"a fractional threshold", entries({gain, entry_with("threshold", 2.5)}),
       channel + ": \"threshold\" is 2.5, not an integer"},
      {"a dead flag that is a number", entries({gain, entry_with("dead", 1)}),
       channel + ": \"dead\" is 1, not a boolean"},
      {"a negative gain error", entries({gain, entry_with("gain_error", -0.01)}),
       channel + ": \"gain_error\" is -0.01, not a finite number of 0 or more"},
      {"a fit that is no object", entries({gain, entry_with("fit", 3)}),
       channel + ": \"fit\" is 3, not an object"},
      {"cells that are no list", "{\"channels\": [], \"cells\": {}}",
       prefix + ": \"cells\" is {}, not an array"},
      {"a member of another name in an entry", entries({gain, entry_with("gian", 1.1)}),
       channel + ": unknown member \"gian\""},
      {"a channel given twice", entries({gain, gain}),
       channel + ": cell 1, PMT 0 is given already"},
      {"a cell the geometry lacks", entries({gain, channel_entry(3, 0)}),
       channel + ": cell 3 is no KL cell of the geometry"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    folder.write("bad.json", test_case.text);
    Json::Value bad = configuration;
    bad["KLcalibrationFilename"] = file;
    EXPECT_TRUE(
        birth_fails(calibrated.born.module, calibrated.born.datacards(bad), test_case.message));
    EXPECT_EQ(processed(), before);
  }
  const std::string fifo = folder.path("calibration.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Sparse: its size costs no disk.
  const std::string large = folder.path("large.json");
  folder.write("large.json", "{}");
  std::filesystem::resize_file(large, (std::uintmax_t{64} << 20) + 1);
  const struct {
    const char* name;
    std::string file;
    std::string message;
  } unreadable[] = {
      {"a file that is missing", folder.path("missing.json"),
       "Calibration file '" + folder.path("missing.json") +
           "' could not be opened: No such file or directory"},
      {"a folder", folder.path(""), "Calibration file '" + folder.path("") + "' is a directory"},
      {"a device read without end", "/dev/zero",
       "Calibration file '/dev/zero' is not a regular file"},
      {"a FIFO no one writes", fifo, "Calibration file '" + fifo + "' is not a regular file"},
      {"a file past 64 MiB", large,
       "Calibration file '" + large + "' is larger than 67108864 bytes"},
  };
  for (const auto& test_case : unreadable) {
    SCOPED_TRACE(test_case.name);
    Json::Value bad = configuration;
    bad["KLcalibrationFilename"] = test_case.file;
    EXPECT_TRUE(
        throws_exception([&] { calibrated.born.module.birth(calibrated.born.datacards(bad)); },
                         test_case.message, kBirthLocation));
    EXPECT_EQ(processed(), before);
  }
}

}  // namespace
}  // namespace test
}  // namespace NEBU
