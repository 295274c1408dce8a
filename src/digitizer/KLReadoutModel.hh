#ifndef NEBU_DIGITIZER_KLREADOUTMODEL_HH
#define NEBU_DIGITIZER_KLREADOUTMODEL_HH

#include <vector>

#include "digitizer/KLDigitMerger.hh"
#include "digitizer/KLReadoutDigit.hh"
#include "digitizer/KLReadoutSettings.hh"

namespace NEBU {

// What the board makes of the merged photoelectron counts of an event, with
// the effects that the datacards switch on (KLReadoutSettings): the ADC range.
// With every effect off it is not used: event assembly then converts the
// counts exactly as the Part defines, so the default output keeps every byte.
class KLReadoutModel {
 public:
  // The digits of one event, in output order; kept from event to event so
  // that their room is made once.
  struct Event {
    std::vector<KLReadoutDigit> digits;
  };

  // Every effect off.
  KLReadoutModel() = default;
  explicit KLReadoutModel(const KLReadoutSettings& settings);

  // Some effect is on: event assembly takes the readout's path.
  bool active() const { return adc_range_on(); }
  bool adc_range_on() const { return _settings.adc_range_max.has_value(); }

  // The digits of the merge groups of one event, in group order, each
  // converted with `adc_factor` (amplified photoelectrons per ADC count) and
  // written when its charge is above `threshold`.
  void read_out(const std::vector<KLDigitMerger::Group>& groups, int threshold, double adc_factor,
                Event& event) const;

  void swap(KLReadoutModel& other) noexcept;

 private:
  struct Charge {
    int counts;
    bool saturated;
  };

  // The written charge of a channel whose signal is `signal` ADC counts.
  Charge convert(double signal) const;

  KLReadoutSettings _settings;
};

}  // namespace NEBU

#endif
