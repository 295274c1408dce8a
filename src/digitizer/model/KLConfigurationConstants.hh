#ifndef NEBU_DIGITIZER_MODEL_KLCONFIGURATIONCONSTANTS_HH
#define NEBU_DIGITIZER_MODEL_KLCONFIGURATIONCONSTANTS_HH

#include <optional>

#include <json/json.h>

#include "digitizer/model/DatacardsKey.hh"
#include "digitizer/model/KLYieldConstants.hh"

namespace NEBU {

// The constants of the KL model as the digitizer core asks for them, looked
// up in the configuration document at every use: a key that it lacks, or
// holds in a form the model cannot read, fails the first use that needs it,
// with an Exception naming the key.
class KLConfigurationConstants {
 public:
  // `configuration` must outlive the source.
  explicit KLConfigurationConstants(const Json::Value& configuration)
      : _configuration(configuration) {}

  // The ten constants of the yield model, at "Ardonel::calculate_nphe_at_pmt".
  KLYieldConstants yield() const { return KLYieldConstants::read(_configuration); }
  // The threshold that an ADC value must exceed to be written; none with zero
  // suppression off, when the threshold's value is not read and the value
  // must be above 0. Both keys must be there, also for an event without
  // digits. At "Ardonel::fill_kl_evt".
  std::optional<int> zero_suppression() const;
  // "KLadcConversionFactor", finite and not zero, at "Ardonel::fill_kl_evt".
  double adc_factor() const;

  // The keys of event assembly: the ADC factor and the two of zero
  // suppression, each required.
  static DatacardsKeys keys();

 private:
  const Json::Value& _configuration;
};

}  // namespace NEBU

#endif
