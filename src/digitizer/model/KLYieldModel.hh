#ifndef NEBU_DIGITIZER_MODEL_KLYIELDMODEL_HH
#define NEBU_DIGITIZER_MODEL_KLYIELDMODEL_HH

#include "digitizer/model/KLYieldConstants.hh"

namespace NEBU {

// The photoelectron yield model of a KL cell: what one PMT sees of one energy
// deposit. The deposit creates photons, Poisson-smeared; the light is
// attenuated along the fibres by a long and a short exponential component and
// collected; the photons reaching the cathode give photoelectrons,
// Poisson-smeared; the PMT multiplies them by a Gauss-smeared gain, or, with
// the gain per photoelectron, amplifies each by a gain of its own. The
// constants come in as read for this computation (KLYieldConstants): the
// model itself knows no document.
class KLYieldModel {
 public:
  // The gain's spread: one gain for all the photoelectrons of a hit at a PMT,
  // or one per photoelectron.
  enum class Gain { kPerHit, kPerPhotoelectron };

  explicit KLYieldModel(const KLYieldConstants& constants, Gain gain = Gain::kPerHit)
      : _constants(constants), _gain(gain) {}

  // The amplified photoelectron count at a PMT `distance` mm from a deposit
  // of `energy` MeV. Makes three draws from CLHEP's default engine, in this
  // order: Poisson for the photons, Poisson for the photoelectrons, Gauss for
  // the gain. Per hit, n photoelectrons give floor(n (G + sigma g)); per
  // photoelectron, the sum of n gains, drawn as one Gaussian of its mean and
  // spread, floor(max(0, n G + sigma sqrt(n) g)): G KLpmtGain, sigma
  // KLpmtSigmaGain, g the Gauss draw. A Poisson mean that could be negative or not finite fails
  // with an Exception at "Ardonel::calculate_nphe_at_pmt" before any draw. Counts beyond the 32-bit
  // range saturate at its limits.
  int amplified_count(double distance, double energy) const;

 private:
  // The amplified count of `photoelectrons`, from the deviate of the gain.
  int amplify(int photoelectrons, double deviate) const;

  const KLYieldConstants& _constants;
  Gain _gain;
};

}  // namespace NEBU

#endif
