#include "digitizer/model/KLPmtDigit.hh"

#include "digitizer/model/KLDigitSchema.hh"

namespace NEBU {

Json::Value KLPmtDigit::kl_key() const {
  // Written in place, so that the text costs the one allocation of its value.
  char text[KLDigitSchema::kLongestKey];
  return Json::Value(text, KLDigitSchema::write_key(cell, pmt, text));
}

}  // namespace NEBU
