#ifndef NEBU_TESTS_DIGITIZER_ARDONELTESTSUPPORT_HH
#define NEBU_TESTS_DIGITIZER_ARDONELTESTSUPPORT_HH

#include <functional>
#include <string>
#include <vector>

#include <CLHEP/Vector/ThreeVector.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include "digitizer/module/KLDocumentDigitizer.hh"
#include "framework/library/Exception.hh"

namespace NEBU {
namespace test {

// A folder of its own under the system's temporary folder, removed with
// everything in it when the object goes.
class TemporaryFolder {
 public:
  TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder();

  std::string path(const std::string& name) const;
  // Writes `text` to the file `name` in the folder; returns its path.
  std::string write(const std::string& name, const std::string& text) const;

 private:
  std::string _path;
};

// One cell module of a geometry file, with the PMTs at the two ends of a cell
// along x, `half_length` from its centre.
Json::Value kl_cell(int cell, const CLHEP::Hep3Vector& position, double half_length = 500.);

// Cells 0 to count - 1 of a stack, cell c at y = 30 c mm.
std::vector<Json::Value> stacked_cells(int count);

// A geometry file text: a root module at `root_position` holding `modules`.
std::string geometry_text(const std::vector<Json::Value>& modules,
                          const CLHEP::Hep3Vector& root_position = CLHEP::Hep3Vector());

// The constants of the photoelectron model as they are written in the
// configuration, and the whole numbers the model must use for the gains.
struct ModelConstants {
  double att_length_long = 2400.;
  double att_length_short = 200.;
  double att_length_long_norm = 0.6;
  double att_length_short_norm = 0.4;
  double conversion_factor = 0.01;
  double light_collection_eff = 0.3;
  double quantum_eff = 0.25;
  double light_guide_eff = 0.8;
  Json::Value pmt_gain_written = 100;
  Json::Value pmt_sigma_gain_written = 10;
  int pmt_gain = 100;
  int pmt_sigma_gain = 10;

  // The ten model keys, the zero-suppression keys (off) and the ADC factor 1.
  Json::Value configuration() const;
};

// The names of the ten model keys in the order their presence is tested.
const std::vector<std::string>& model_keys();

std::string json_text(const Json::Value& value);
Json::Value parse(const std::string& text);

// The same seed reproduces the same draws.
void seed_engine(long seed);

// The amplified photoelectron count for one PMT, computed here from the
// model's formula with draws of the default engine in the model's order.
int expected_count(const ModelConstants& constants, double distance, double energy);
// The model's attenuation factor at `distance`, weights and lengths as written.
double expected_attenuation(const ModelConstants& constants, double distance);

// A KL hit record with every member hit digitization reads.
Json::Value kl_hit(int cell, double energy, const CLHEP::Hep3Vector& position);

// A per-PMT record as event assembly reads it, with the key text given.
Json::Value readout_record(int cell, int pmt, int npe, const std::string& key);

// A KL digit as event assembly writes it without any readout effect.
Json::Value assembled_digit(int charge, const std::string& key, int cell, int pmt,
                            int event_number);

Json::Value json_array(const std::vector<Json::Value>& elements);

// A spill document whose events hold the given hit lists (null for an event
// without "kl_hits").
Json::Value spill(const std::vector<Json::Value>& hit_lists);

// An Exception from `call` with this message and location, or a test failure.
::testing::AssertionResult throws_exception(const std::function<void()>& call,
                                            const std::string& message,
                                            const std::string& location);

// A module born on a geometry written into its own temporary folder.
class BornArdonel {
 public:
  BornArdonel(const std::vector<Json::Value>& cells, const Json::Value& configuration,
              const CLHEP::Hep3Vector& root_position = CLHEP::Hep3Vector());

  // The configuration text naming the geometry file of this module's folder.
  std::string datacards(Json::Value configuration) const;

  TemporaryFolder folder;
  std::string geometry_file;
  KLDocumentDigitizer module;
};

}  // namespace test
}  // namespace NEBU

#endif
