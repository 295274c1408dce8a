/*
 * Builds repeatable input for the benchmarks from the datacards and geometry in the share
 * directory. The constructor reads the datacards, opens the geometry they name and reduces each KL
 * module to a number, an x range and a centre; spill then draws hits from that list without
 * touching the geometry again.
 */
#include "BenchmarkSpills.hh"

#include <algorithm>
#include <random>

#include "framework/library/VorlModule.hh"
#include "tests/support/DatacardsFile.hh"

namespace NEBU {

namespace {

Json::Value three_vector(double x, double y, double z) {
  Json::Value vector(Json::objectValue);
  vector["x"] = x;
  vector["y"] = y;
  vector["z"] = z;
  return vector;
}

}  // namespace

BenchmarkSpills::BenchmarkSpills(const std::string& share_dir) {
  _configuration = DatacardsFile::read(share_dir + "/datacards.json");
  const std::string geometry = _configuration["simulation_geometry_filename"].asString();
  _datacards = Json::writeString(Json::StreamWriterBuilder(), _configuration);

  VorlModule model(geometry);
  for (const VorlModule* module : model.findModulesByPropertyString("SensitiveDetector", "KL")) {
    CLHEP::Hep3Vector centre = module->globalPosition();
    CLHEP::Hep3Vector pmt1 = module->propertyHep3Vector("Pmt1Pos") + centre;
    CLHEP::Hep3Vector pmt2 = module->propertyHep3Vector("Pmt2Pos") + centre;
    // The PMTs may stand in either order along x, so the ends are sorted to keep x_max - x_min
    // from going negative.
    _cells.push_back({module->propertyInt("Cell"), std::min(pmt1.x(), pmt2.x()),
                      std::max(pmt1.x(), pmt2.x()), centre.y(), centre.z()});
  }
}

Json::Value BenchmarkSpills::spill(int events, int hits_per_event) const {
  // The fixed seed makes equal arguments give the same spill on every call, so runs can be
  // compared.
  std::mt19937 random(20261220);
  // Both bounds are inclusive, hence size() - 1; the geometry must have yielded at least one cell.
  std::uniform_int_distribution<size_t> any_cell(0, _cells.size() - 1);
  std::uniform_real_distribution<double> along(0., 1.);
  // Shape 4 times scale 2.5 gives a mean of 10 MeV.
  std::gamma_distribution<double> energy(4., 2.5);  // MeV, around a MIP's deposit

  Json::Value document(Json::objectValue);
  document["run_number"] = 1;
  document["spill_number"] = 1;
  Json::Value& mc_events = document["mc_events"] = Json::Value(Json::arrayValue);
  for (int event = 0; event < events; ++event) {
    Json::Value& hits = mc_events[event]["kl_hits"] = Json::Value(Json::arrayValue);
    for (int index = 0; index < hits_per_event; ++index) {
      const Cell& cell = _cells[any_cell(random)];
      Json::Value hit(Json::objectValue);
      hit["channel_id"]["cell"] = cell.number;
      hit["energy_deposited"] = energy(random);
      hit["time"] = 10. + 5. * along(random);
      hit["momentum"] = three_vector(0., 0., 200. + 100. * along(random));
      double x = cell.x_min + (cell.x_max - cell.x_min) * along(random);
      hit["position"] = three_vector(x, cell.y, cell.z);
      hits.append(hit);
    }
  }
  return document;
}

}  // namespace NEBU
