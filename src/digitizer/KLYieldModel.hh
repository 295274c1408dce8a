#ifndef NEBU_DIGITIZER_KLYIELDMODEL_HH
#define NEBU_DIGITIZER_KLYIELDMODEL_HH

#include <json/json.h>

namespace NEBU {

// The photoelectron yield model of a KL cell: what one PMT sees of one energy
// deposit. The deposit creates photons, Poisson-smeared; the light is
// attenuated along the fibres by a long and a short exponential component and
// collected; the photons reaching the cathode give photoelectrons,
// Poisson-smeared; the PMT multiplies them by a Gauss-smeared gain. The
// constants are read from the configuration afresh at every computation (see
// KLYieldConstants), so a constant that the configuration lacks fails the
// first computation that needs it.
class KLYieldModel {
 public:
  // `configuration` must outlive the model.
  explicit KLYieldModel(const Json::Value& configuration) : _configuration(configuration) {}

  // The amplified photoelectron count at a PMT `distance` mm from a deposit
  // of `energy` MeV. Makes three draws from CLHEP's default engine, in this
  // order: Poisson for the photons, Poisson for the photoelectrons, Gauss for
  // the gain. A missing or unreadable constant, or a Poisson mean that could
  // be negative or not finite, fails with an Exception at
  // "Ardonel::calculate_nphe_at_pmt" before any draw. Counts beyond the
  // 32-bit range saturate at its limits.
  int amplified_count(double distance, double energy) const;

 private:
  const Json::Value& _configuration;
};

}  // namespace NEBU

#endif
