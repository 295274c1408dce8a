#ifndef NEBU_DIGITIZER_KLYIELDCONSTANTS_HH
#define NEBU_DIGITIZER_KLYIELDCONSTANTS_HH

#include <json/json.h>

namespace NEBU {

// The ten constants of the photoelectron yield model, as the configuration
// holds them at the moment of one computation.
struct KLYieldConstants {
  double att_length_long;
  double att_length_short;
  double att_length_long_norm;
  double att_length_short_norm;
  double conversion_factor;
  double light_collection_eff;
  double quantum_eff;
  double light_guide_eff;
  int pmt_gain;
  int pmt_sigma_gain;

  // Tests the presence of all ten keys first, in a fixed order, then reads
  // them (see ConfigurationValue): the attenuation lengths and the conversion
  // factor must be finite and above zero (they divide), the weights and
  // efficiencies finite and not negative (they scale Poisson means). Throws
  // Exception at "Ardonel::calculate_nphe_at_pmt".
  static KLYieldConstants read(const Json::Value& configuration);
};

}  // namespace NEBU

#endif
