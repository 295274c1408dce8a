#ifndef NEBU_DIGITIZER_SPILLTEXT_KLSPILLCONSTANTS_HH
#define NEBU_DIGITIZER_SPILLTEXT_KLSPILLCONSTANTS_HH

#include <optional>

#include "digitizer/model/KLConfigurationConstants.hh"
#include "digitizer/model/KLYieldConstants.hh"

namespace NEBU {

// The constants of the KL model for one spill: each read through the
// configuration's own look-up (KLConfigurationConstants) at its first use
// and kept for the rest of the spill, since nothing can change the
// configuration while a spill is digitized. A key that fails, fails at the
// same use and with the same message as the look-up at every use.
class KLSpillConstants {
 public:
  explicit KLSpillConstants(const KLConfigurationConstants& configuration)
      : _configuration(configuration) {}

  const KLYieldConstants& yield() {
    if (!_yield) _yield = _configuration.yield();
    return *_yield;
  }
  std::optional<int> zero_suppression() {
    if (!_zero_suppression) _zero_suppression = _configuration.zero_suppression();
    return *_zero_suppression;
  }
  double adc_factor() {
    if (!_adc_factor) _adc_factor = _configuration.adc_factor();
    return *_adc_factor;
  }

 private:
  const KLConfigurationConstants& _configuration;
  std::optional<KLYieldConstants> _yield;
  std::optional<std::optional<int>> _zero_suppression;
  std::optional<double> _adc_factor;
};

}  // namespace NEBU

#endif
