// Arbitrary bytes as the datacards of a fresh digitizer: birth and, when it
// succeeds, one fixed spill of the shipped examples through process on an
// engine seeded first. The first byte says how the geometry file is named:
// even, the shipped geometry replaces whatever datacards that are a JSON
// object name, so that most inputs get past the geometry to the constants;
// odd, the rest goes to birth as it is. Birth may fail with an exception, as
// the framework's ModuleBase lets it; a crash, a sanitizer report, a leak, an
// exception leaving process, or a result that is missing or carries a Python
// error, is a finding.
#include "framework/library/interpreter/PythonHeaders.hh"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>

#include <CLHEP/Random/RandGauss.h>
#include <CLHEP/Random/Random.h>
#include <json/json.h>

#include "digitizer/module/Ardonel.hh"
#include "framework/library/Squeak.hh"
#include "framework/library/interpreter/PyReference.hh"

namespace {

namespace fs = std::filesystem;

const char* const kGeometryKey = "simulation_geometry_filename";
const char* const kShippedGeometry = ARDONEL_SHARE_DIR "/geometry/KL.json";
const long kSeed = 1;

// The spill processed after every birth that succeeds.
NEBU::PyReference example_spill;
// Failing spills log a stack trace each; the run has no use for them.
std::ostream discarded_log(nullptr);

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "finding: %s\n", what);
  std::abort();
}

// The shortest of the shipped example spills, as JSON text.
std::string shortest_example_spill() {
  std::ifstream file(ARDONEL_SHARE_DIR "/examples/spills.jsonl");
  std::string line;
  std::string shortest;
  while (std::getline(file, line))
    if (!line.empty() && (shortest.empty() || line.size() < shortest.size())) shortest = line;
  if (shortest.empty()) finding("no example spill in " ARDONEL_SHARE_DIR "/examples/spills.jsonl");
  return shortest;
}

// Read with the settings of birth's own reader, so that text refused here is
// refused by birth too.
bool parse_datacards(const std::string& text, Json::Value* datacards) {
  Json::CharReaderBuilder builder;
  builder.settings_["collectComments"] = true;
  builder.settings_["failIfExtra"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  try {
    return reader->parse(text.data(), text.data() + text.size(), datacards, nullptr);
  } catch (const std::exception&) {
    // Nested beyond the parser's limit.
    return false;
  }
}

std::string with_shipped_geometry(const std::string& text) {
  Json::Value datacards;
  if (!parse_datacards(text, &datacards) || !datacards.isObject()) return text;
  datacards[kGeometryKey] = kShippedGeometry;
  return Json::writeString(Json::StreamWriterBuilder(), datacards);
}

// Birth reads the file that the datacards name. No file, a directory and the
// shipped geometry read alike on every machine; any other file (a device that
// never ends, a file of the build) is kept out of the run.
bool names_a_fixed_geometry(const std::string& text) {
  Json::Value datacards;
  if (!parse_datacards(text, &datacards) || !datacards.isObject()) return true;
  const Json::Value* name_value =
      datacards.find(kGeometryKey, kGeometryKey + std::strlen(kGeometryKey));
  if (!name_value) return true;
  std::string name;
  try {
    name = name_value->asString();
  } catch (const std::exception&) {
    return true;
  }
  std::error_code error;
  const fs::file_status status = fs::status(name, error);
  if (status.type() == fs::file_type::not_found || status.type() == fs::file_type::none ||
      fs::is_directory(status))
    return true;
  return fs::equivalent(name, kShippedGeometry, error);
}

bool born(NEBU::Ardonel& digitizer, const std::string& datacards) {
  try {
    digitizer.birth(datacards);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void process_example_spill(const NEBU::Ardonel& digitizer) {
  CLHEP::HepRandom::setTheSeed(kSeed);
  CLHEP::RandGauss::setFlag(false);
  const NEBU::PyReference result(digitizer.process_pyobj(example_spill.get()));
  if (!result) finding("process returned no result");
  if (PyErr_Occurred()) finding("process returned with a Python error set");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Py_Initialize();
  const std::string spill = shortest_example_spill();
  example_spill = NEBU::PyReference(
      PyBytes_FromStringAndSize(spill.data(), static_cast<Py_ssize_t>(spill.size())));
  NEBU::Squeak::setOutput(&discarded_log);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool shipped_geometry = data[0] % 2 == 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string datacards = shipped_geometry ? with_shipped_geometry(text) : text;
  if (!shipped_geometry && !names_a_fixed_geometry(datacards)) return -1;
  NEBU::Ardonel digitizer;
  if (!born(digitizer, datacards)) return 0;
  process_example_spill(digitizer);
  digitizer.death();
  return 0;
}
