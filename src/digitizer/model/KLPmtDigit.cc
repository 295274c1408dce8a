#include "digitizer/model/KLPmtDigit.hh"

#include <charconv>
#include <cstring>

namespace NEBU {

Json::Value KLPmtDigit::kl_key() const {
  // Written in place, so that the text costs the one allocation of its value.
  char text[64] = "KLChannelKey ";
  char* end = std::to_chars(text + 13, text + 32, cell).ptr;
  *end++ = ' ';
  end = std::to_chars(end, text + 56, pmt).ptr;
  std::memcpy(end, " kl", 3);
  return Json::Value(text, end + 3);
}

}  // namespace NEBU
