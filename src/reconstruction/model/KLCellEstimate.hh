#ifndef NEBU_RECONSTRUCTION_MODEL_KLCELLESTIMATE_HH
#define NEBU_RECONSTRUCTION_MODEL_KLCELLESTIMATE_HH

#include <optional>

namespace NEBU {

// One reconstructed cell of an event, the members of its entry in
// "kl_cells" (src/reconstruction/README.md).
struct KLCellEstimate {
  int cell = 0;
  // MeV.
  double energy = 0.0;
  double energy_error = 0.0;
  // 2, or 1 with the PMT used alone.
  int pmts = 0;
  std::optional<int> single_pmt;
  // mm from the cell's middle toward PMT 0.
  std::optional<double> along_ratio;
  std::optional<double> along_ratio_error;
  std::optional<double> along_time;
  std::optional<double> along_time_error;
  // mm, the geometry's frame.
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  // ns, when the light left its place.
  std::optional<double> time;
  bool saturated = false;
  bool noise_only = false;
};

}  // namespace NEBU

#endif
