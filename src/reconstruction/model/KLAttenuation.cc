#include "reconstruction/model/KLAttenuation.hh"

#include <cmath>

namespace NEBU {

namespace {

// Halving [-h, h] so often leaves an interval far below a double's step.
constexpr int kBisections = 80;

}  // namespace

double KLAttenuation::factor(double distance) const {
  return long_weight * std::exp(-distance / long_length) +
         short_weight * std::exp(-distance / short_length);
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
  for (int step = 0; step < kBisections; ++step) {
    const double middle = 0.5 * (low + high);
    if (middle == low || middle == high) break;
    if (log_ratio_at(middle, half_length) < log_ratio)
      low = middle;
    else
      high = middle;
  }
  return 0.5 * (low + high);
}

}  // namespace NEBU
