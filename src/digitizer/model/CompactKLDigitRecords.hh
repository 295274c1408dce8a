#ifndef NEBU_DIGITIZER_MODEL_COMPACTKLDIGITRECORDS_HH
#define NEBU_DIGITIZER_MODEL_COMPACTKLDIGITRECORDS_HH

#include <cstddef>
#include <vector>

#include <json/json.h>

#include "digitizer/model/KLPmtDigit.hh"

namespace NEBU {

// Event assembly's view of the compact per-PMT digits of spill processing:
// all of them free, the key text made only for the digits that are written.
class CompactKLDigitRecords {
 public:
  explicit CompactKLDigitRecords(const std::vector<KLPmtDigit>& digits) : _digits(digits) {}

  std::size_t size() const { return _digits.size(); }
  bool is_used(std::size_t) const { return false; }
  int cell(std::size_t index) const { return _digits[index].cell; }
  int pmt(std::size_t index) const { return _digits[index].pmt; }
  int npe(std::size_t index) const { return _digits[index].npe; }
  double arrival_time(std::size_t index) const { return _digits[index].arrival_time; }
  int hit(std::size_t index) const { return _digits[index].hit; }
  Json::Value kl_key(std::size_t index) const { return _digits[index].kl_key(); }

 private:
  const std::vector<KLPmtDigit>& _digits;
};

}  // namespace NEBU

#endif
