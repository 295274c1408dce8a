#include "reconstruction/model/KLAttenuation.hh"

#include <algorithm>
#include <cmath>

namespace NEBU {

namespace {

// Newton's steps converge in a handful; a bisection step halves the bracket,
// so this many leave it far below a double's step.
constexpr int kSteps = 80;
// A step this small, relative to half the cell, ends the search.
constexpr double kClose = 1e-12;

}  // namespace

double KLAttenuation::factor(double distance) const {
  return long_weight * std::exp(-distance / long_length) +
         short_weight * std::exp(-distance / short_length);
}

KLAttenuation::Light KLAttenuation::at(double distance) const {
  const double long_part = long_weight * std::exp(-distance / long_length);
  const double short_part = short_weight * std::exp(-distance / short_length);
  const double factor = long_part + short_part;
  return {factor, (long_part / long_length + short_part / short_length) / factor};
}

double KLAttenuation::fading(double distance) const {
  const double long_part = long_weight * std::exp(-distance / long_length);
  const double short_part = short_weight * std::exp(-distance / short_length);
  return (long_part / long_length + short_part / short_length) / (long_part + short_part);
}

double KLAttenuation::log_ratio_at(double place, double half_length) const {
  return std::log(factor(half_length - place)) - std::log(factor(half_length + place));
}

double KLAttenuation::place_of_log_ratio(double log_ratio, double half_length) const {
  double low = -half_length;
  double high = half_length;
  if (!(log_ratio > log_ratio_at(low, half_length))) return low;
  if (!(log_ratio < log_ratio_at(high, half_length))) return high;
  // Newton's steps from the place that the long component alone gives,
  // kept inside the bracket of the root, which every step narrows; a step
  // that would leave it bisects instead.
  double place = std::clamp(0.5 * log_ratio * long_length, low, high);
  for (int step = 0; step < kSteps; ++step) {
    // The four exponentials give both the ratio and its slope.
    const double long0 = long_weight * std::exp(-(half_length - place) / long_length);
    const double short0 = short_weight * std::exp(-(half_length - place) / short_length);
    const double long1 = long_weight * std::exp(-(half_length + place) / long_length);
    const double short1 = short_weight * std::exp(-(half_length + place) / short_length);
    const double miss = std::log((long0 + short0) / (long1 + short1)) - log_ratio;
    if (miss == 0.0) return place;
    if (miss < 0.0)
      low = place;
    else
      high = place;
    const double slope = (long0 / long_length + short0 / short_length) / (long0 + short0) +
                         (long1 / long_length + short1 / short_length) / (long1 + short1);
    double next = place - miss / slope;
    if (!(next > low && next < high)) next = 0.5 * (low + high);
    if (std::fabs(next - place) <= kClose * half_length) return next;
    place = next;
  }
  return place;
}

}  // namespace NEBU
