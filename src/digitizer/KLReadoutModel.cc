/*
 * Turns the merged photoelectron sums of an event into digits: each sum is divided by the ADC
 * factor, cut to whole counts, held in the ADC range if one is set, and kept only when above the
 * threshold.
 */
#include "digitizer/KLReadoutModel.hh"

#include <algorithm>
#include <cmath>
#include <utility>

#include "digitizer/Saturation.hh"

namespace NEBU {

KLReadoutModel::KLReadoutModel(const KLReadoutSettings& settings) : _settings(settings) {}

void KLReadoutModel::read_out(const std::vector<KLDigitMerger::Group>& groups, int threshold,
                              double adc_factor, Event& event) const {
  event.digits.clear();
  for (const KLDigitMerger::Group& group : groups) {
    const Charge charge = convert(group.npe / adc_factor);
    // A charge equal to the threshold is dropped.
    if (threshold < charge.counts)
      event.digits.push_back(
          KLReadoutDigit{group.first, group.cell, group.pmt, charge.counts, charge.saturated});
  }
}

KLReadoutModel::Charge KLReadoutModel::convert(double signal) const {
  const long long value = whole_to_int(std::trunc(signal));
  if (!_settings.adc_range_max) return Charge{clamp_to_int(value), false};
  // The board counts from 0 to the top of its range and holds what lies
  // beyond either end there.
  const long long range = *_settings.adc_range_max;
  // With a range of 100, a value of 130 gives 100 and saturated, 100 gives 100 unsaturated, and -3
  // gives 0 unsaturated.
  return Charge{clamp_to_int(std::clamp(value, 0LL, range)), value > range};
}

void KLReadoutModel::swap(KLReadoutModel& other) noexcept { std::swap(_settings, other._settings); }

}  // namespace NEBU
