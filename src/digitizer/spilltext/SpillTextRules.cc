/*
 * Checks the raw bytes before parsing and single reals after it; zero is not subnormal, so it
 * passes.
 */
#include "digitizer/spilltext/SpillTextRules.hh"

#include <cmath>
#include <cstring>

namespace NEBU {

bool SpillTextRules::bytes_accepted(std::string_view text) {
  if (std::memchr(text.data(), '\0', text.size())) return false;
  return text.substr(0, 3) != "\xEF\xBB\xBF";
}

bool SpillTextRules::real_accepted(double value) { return std::fpclassify(value) != FP_SUBNORMAL; }

}  // namespace NEBU
