#include "digitizer/KLPmtDigit.hh"

#include <charconv>
#include <cstring>

#include "digitizer/KLDigitSchema.hh"

namespace NEBU {

Json::Value KLPmtDigit::kl_key() const {
  // Written in place, so that the text costs the one allocation of its value.
  constexpr std::string_view start = KLDigitSchema::kKeyStart;
  constexpr std::string_view end_text = KLDigitSchema::kKeyEnd;
  char text[64];
  std::memcpy(text, start.data(), start.size());
  char* end = std::to_chars(text + start.size(), text + 32, cell).ptr;
  *end++ = ' ';
  end = std::to_chars(end, text + 56, pmt).ptr;
  std::memcpy(end, end_text.data(), end_text.size());
  return Json::Value(text, end + end_text.size());
}

}  // namespace NEBU
