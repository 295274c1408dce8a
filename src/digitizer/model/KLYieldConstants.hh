#ifndef NEBU_DIGITIZER_MODEL_KLYIELDCONSTANTS_HH
#define NEBU_DIGITIZER_MODEL_KLYIELDCONSTANTS_HH

#include <json/json.h>

#include "digitizer/model/DatacardsKey.hh"

namespace NEBU {

// The ten constants of the photoelectron yield model (KLYieldModel), as the
// configuration holds them at the moment of one computation.
struct KLYieldConstants {
  // Attenuation length of the long component of the light along the fibres,
  // mm.
  double att_length_long;
  // Attenuation length of the short component, mm.
  double att_length_short;
  // Weight of the long component, dimensionless.
  double att_length_long_norm;
  // Weight of the short component, dimensionless.
  double att_length_short_norm;
  // Energy deposited per created photon, MeV per photon.
  double conversion_factor;
  // Fraction of the created photons trapped in the fibres, dimensionless.
  double light_collection_eff;
  // Photoelectrons per photon reaching the cathode, dimensionless.
  double quantum_eff;
  // Fraction of the trapped light that crosses the light guide,
  // dimensionless.
  double light_guide_eff;
  // Mean gain of the PMT, electrons per photoelectron.
  int pmt_gain;
  // Spread (standard deviation) of the gain, electrons per photoelectron.
  int pmt_sigma_gain;

  // Tests the presence of all ten keys first, in a fixed order, then reads
  // them (see ConfigurationValue): the attenuation lengths and the conversion
  // factor must be finite and above zero (they divide), the weights and
  // efficiencies finite and not negative (they scale Poisson means). Throws
  // Exception at "Ardonel::calculate_nphe_at_pmt".
  static KLYieldConstants read(const Json::Value& configuration);

  // The ten keys, each required.
  static DatacardsKeys keys();
};

}  // namespace NEBU

#endif
