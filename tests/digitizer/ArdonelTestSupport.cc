/*
 * Builds the input the Ardonel tests feed to the module, and computes or compares what they expect
 * back. Cells become a geometry file in a temporary folder, and BornArdonel writes that file, adds
 * its name to the datacards and performs the birth. Hits become spill documents for _process.
 * Random results are repeatable only if seed_engine is called before each run that is compared,
 * since the draws come from the shared CLHEP engine.
 */
#include "ArdonelTestSupport.hh"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <CLHEP/Random/RandGauss.h>
#include <CLHEP/Random/RandPoisson.h>
#include <CLHEP/Random/Random.h>

namespace NEBU {
namespace test {

TemporaryFolder::TemporaryFolder() {
  // mkdtemp overwrites the six X characters in place, so it needs a writable buffer ending in a
  // null character, not the string's own text.
  std::string pattern = (std::filesystem::temp_directory_path() / "ardonel-test-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) throw std::runtime_error("could not make a temporary folder");
  _path = buffer.data();
}

TemporaryFolder::~TemporaryFolder() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(_path, ignored);
}

std::string TemporaryFolder::path(const std::string& name) const { return _path + "/" + name; }

std::string TemporaryFolder::write(const std::string& name, const std::string& text) const {
  std::string file_name = path(name);
  std::ofstream file(file_name, std::ios::binary);
  file << text;
  // A file that did not open leaves the stream failed as well, so one check after the write covers
  // both cases.
  if (!file) throw std::runtime_error("could not write " + file_name);
  return file_name;
}

namespace {

// Geometry positions are written as [x, y, z], whereas hits use an object with named members; the
// two helpers are not interchangeable.
Json::Value vector_array(const CLHEP::Hep3Vector& vector) {
  Json::Value array(Json::arrayValue);
  array.append(vector.x());
  array.append(vector.y());
  array.append(vector.z());
  return array;
}

Json::Value vector_object(const CLHEP::Hep3Vector& vector) {
  Json::Value object(Json::objectValue);
  object["x"] = vector.x();
  object["y"] = vector.y();
  object["z"] = vector.z();
  return object;
}

}  // namespace

// The PMT positions lie at plus and minus half_length in x and do not include the cell's own
// position: a cell at y = 30 still has PMTs with y = 0.
Json::Value kl_cell(int cell, const CLHEP::Hep3Vector& position, double half_length) {
  Json::Value module(Json::objectValue);
  module["name"] = "KLCell" + std::to_string(cell);
  module["position"] = vector_array(position);
  Json::Value& properties = module["properties"];
  properties["SensitiveDetector"] = "KL";
  properties["Cell"] = cell;
  properties["Pmt1Pos"] = vector_array(CLHEP::Hep3Vector(-half_length, 0., 0.));
  properties["Pmt2Pos"] = vector_array(CLHEP::Hep3Vector(half_length, 0., 0.));
  return module;
}

// The cells are 30 apart in y starting at 0, so cell 2 lies at y = 60. A count of 0 gives an empty
// list.
std::vector<Json::Value> stacked_cells(int count) {
  std::vector<Json::Value> cells;
  cells.reserve(static_cast<std::size_t>(count));
  for (int cell = 0; cell < count; ++cell)
    cells.push_back(kl_cell(cell, CLHEP::Hep3Vector(0., 30. * cell, 0.)));
  return cells;
}

std::string geometry_text(const std::vector<Json::Value>& modules,
                          const CLHEP::Hep3Vector& root_position) {
  Json::Value root(Json::objectValue);
  root["name"] = "KL";
  root["position"] = vector_array(root_position);
  // Setting an array first means that a geometry without modules has an empty list and not a null
  // member.
  Json::Value& daughters = root["modules"] = Json::Value(Json::arrayValue);
  for (const Json::Value& module : modules) daughters.append(module);
  return json_text(root);
}

// The gain and its spread are taken from the "_written" members, while expected_count computes
// with pmt_gain and pmt_sigma_gain. Suppression is off and the conversion factor is 1, so tests
// that need either effect must set it themselves.
Json::Value ModelConstants::configuration() const {
  Json::Value configuration(Json::objectValue);
  configuration["KLattLengthLong"] = att_length_long;
  configuration["KLattLengthShort"] = att_length_short;
  configuration["KLattLengthLongNorm"] = att_length_long_norm;
  configuration["KLattLengthShortNorm"] = att_length_short_norm;
  configuration["KLconversionFactor"] = conversion_factor;
  configuration["KLlightCollectionEff"] = light_collection_eff;
  configuration["KLquantumEff"] = quantum_eff;
  configuration["KLlightGuideEff"] = light_guide_eff;
  configuration["KLpmtGain"] = pmt_gain_written;
  configuration["KLpmtSigmaGain"] = pmt_sigma_gain_written;
  configuration["Do_V1724_Zero_Suppression"] = false;
  configuration["V1724_Zero_Suppression_Threshold"] = 0;
  configuration["KLadcConversionFactor"] = 1.;
  return configuration;
}

// These are the first ten keys set by configuration(); the suppression and conversion keys are
// left out. The list is built once, so the returned reference stays valid.
const std::vector<std::string>& model_keys() {
  static const std::vector<std::string> keys = {
      "KLattLengthLong",    "KLattLengthShort",     "KLattLengthLongNorm", "KLattLengthShortNorm",
      "KLconversionFactor", "KLlightCollectionEff", "KLquantumEff",        "KLlightGuideEff",
      "KLpmtGain",          "KLpmtSigmaGain"};
  return keys;
}

std::string json_text(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  // An empty indentation puts the text on one line, the form that the expected messages quote, as
  // in {"0":{}}.
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

Json::Value parse(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
    throw std::runtime_error("test JSON does not parse: " + errors);
  return value;
}

void seed_engine(long seed) {
  CLHEP::HepRandom::setTheSeed(seed);
  // RandGauss makes its numbers in pairs and keeps the second for the next call. Without dropping
  // it, the first Gaussian after reseeding could still come from the earlier sequence.
  CLHEP::RandGauss::setFlag(false);
}

// The sum of a long and a short exponential. At distance 0 it equals the sum of the two norms.
double expected_attenuation(const ModelConstants& constants, double distance) {
  return constants.att_length_long_norm * std::exp(-distance / constants.att_length_long) +
         std::exp(-distance / constants.att_length_short) * constants.att_length_short_norm;
}

// Repeats the light and PMT model for one hit, drawing a Poisson, a second Poisson and a Gaussian
// number. With a common seed the order and number of these draws decide the result, so they must
// not be rearranged.
int expected_count(const ModelConstants& constants, double distance, double energy) {
  const long photons = CLHEP::RandPoisson::shoot(energy / constants.conversion_factor);
  const double attenuation = expected_attenuation(constants, distance);
  const double light =
      ((static_cast<double>(photons) * constants.light_collection_eff) * attenuation) *
      constants.light_guide_eff;
  // Rounds to the nearest whole photon, with halves going up: 12.5 becomes 13 and 12.4 becomes 12.
  const long attenuated = static_cast<long>(std::floor(light + 0.5));
  const long photoelectrons =
      CLHEP::RandPoisson::shoot(static_cast<double>(attenuated) * constants.quantum_eff);
  const double gain = constants.pmt_gain + constants.pmt_sigma_gain * CLHEP::RandGauss::shoot();
  // The final count is rounded down instead: 3 photoelectrons at a gain of 1.5 give 4.5, hence 4.
  return static_cast<int>(std::floor(static_cast<double>(photoelectrons) * gain));
}

// Time and momentum are fixed, so hits differ by cell, energy and position alone.
Json::Value kl_hit(int cell, double energy, const CLHEP::Hep3Vector& position) {
  Json::Value hit(Json::objectValue);
  hit["channel_id"]["cell"] = cell;
  hit["energy_deposited"] = energy;
  hit["time"] = 12.5;
  hit["momentum"] = vector_object(CLHEP::Hep3Vector(1., 2., 250.));
  hit["position"] = vector_object(position);
  return hit;
}

Json::Value readout_record(int cell, int pmt, int npe, const std::string& key) {
  Json::Value record(Json::objectValue);
  record["kl_key"] = key;
  record["cell"] = cell;
  record["pmt"] = pmt;
  record["npe"] = npe;
  record["isUsed"] = 0;
  return record;
}

// One charge fills both charge members, and one event number fills both event numbers.
Json::Value assembled_digit(int charge, const std::string& key, int cell, int pmt,
                            int event_number) {
  Json::Value digit(Json::objectValue);
  digit["charge_pm"] = charge;
  digit["charge_mm"] = charge;
  digit["kl_key"] = key;
  digit["cell"] = cell;
  digit["pmt"] = pmt;
  digit["phys_event_number"] = event_number;
  digit["part_event_number"] = event_number;
  return digit;
}

Json::Value json_array(const std::vector<Json::Value>& elements) {
  Json::Value array(Json::arrayValue);
  for (const Json::Value& element : elements) array.append(element);
  return array;
}

Json::Value spill(const std::vector<Json::Value>& hit_lists) {
  Json::Value document(Json::objectValue);
  document["run_number"] = 7;
  Json::Value& events = document["mc_events"] = Json::Value(Json::arrayValue);
  for (const Json::Value& hits : hit_lists) {
    Json::Value event(Json::objectValue);
    // A null list leaves kl_hits out, while an empty array is written as it is, so callers can ask
    // for either form.
    if (!hits.isNull()) event["kl_hits"] = hits;
    events.append(event);
  }
  return document;
}

::testing::AssertionResult throws_exception(const std::function<void()>& call,
                                            const std::string& message,
                                            const std::string& location) {
  try {
    call();
  } catch (const Exception& exc) {
    // Message, location and level must all match; otherwise the failure text shows what was thrown
    // beside what was expected.
    if (exc.GetMessage() == message && exc.GetLocation() == location &&
        exc.GetErrorLevel() == Exception::recoverable)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "Exception \"" << exc.GetMessage() << "\" at \"" << exc.GetLocation() << "\" (level "
           << exc.GetErrorLevel() << "), expected \"" << message << "\" at \"" << location << "\"";
  } catch (const std::exception& exc) {
    return ::testing::AssertionFailure() << "std::exception: " << exc.what();
  }
  // Reached only when the call returned without throwing.
  return ::testing::AssertionFailure() << "nothing thrown, expected \"" << message << "\"";
}

// The folder has to be constructed before geometry_file, whose initialiser writes into it, so
// their order in the class matters. The birth comes last because the datacards name that file.
BornArdonel::BornArdonel(const std::vector<Json::Value>& cells, const Json::Value& configuration,
                         const CLHEP::Hep3Vector& root_position)
    : geometry_file(folder.write("geometry.json", geometry_text(cells, root_position))) {
  module.birth(datacards(configuration));
}

// Works on its own copy, so the caller's configuration is unchanged. A geometry file name already
// in it is replaced.
std::string BornArdonel::datacards(Json::Value configuration) const {
  configuration["simulation_geometry_filename"] = geometry_file;
  return json_text(configuration);
}

}  // namespace test
}  // namespace NEBU
