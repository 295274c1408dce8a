#include "digitizer/KLPmtDigit.hh"

namespace NEBU {

std::string KLPmtDigit::kl_key() const {
  return "KLChannelKey " + std::to_string(cell) + " " + std::to_string(pmt) + " kl";
}

}  // namespace NEBU
