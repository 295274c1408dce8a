#ifndef NEBU_DIGITIZER_MODEL_SATURATION_HH
#define NEBU_DIGITIZER_MODEL_SATURATION_HH

#include <limits>

namespace NEBU {

// The counts of the KL model are 32-bit; a value beyond that range is held at
// the nearer limit instead of wrapping.

// `whole` is a whole number or an infinity, never NaN.
inline int whole_to_int(double whole) {
  if (whole >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  if (whole <= static_cast<double>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  return static_cast<int>(whole);
}

inline int clamp_to_int(long long value) {
  if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

inline int saturating_add(int a, int b) {
  return clamp_to_int(static_cast<long long>(a) + static_cast<long long>(b));
}

}  // namespace NEBU

#endif
