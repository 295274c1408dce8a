#ifndef NEBU_DIGITIZER_SPILLTEXT_SIMDNUMBER_HH
#define NEBU_DIGITIZER_SPILLTEXT_SIMDNUMBER_HH

#include <cstdint>
#include <string_view>

#include <simdjson.h>

namespace NEBU {

// A number of an on-demand parse, read as the parser's document reads it:
// an integer of either sign within 64 bits, or a real. The parser's number
// reading leaves a real of more than 19 significant digits unset (it reads
// it into a copy of its result), and its reading of a real alone misreads
// some of them ("0.0444...", 24 digits); such a real is read from its text,
// rounded to the nearest as the document's reading rounds it. A number that
// does not parse, or such a real beyond the range of a double, throws
// SpillTextDeclined.
class SimdNumber {
 public:
  // `value` must be a number.
  explicit SimdNumber(simdjson::ondemand::value value);

  simdjson::ondemand::number_type type() const { return _number.get_number_type(); }
  std::int64_t signed_integer() const { return _number.get_int64(); }
  std::uint64_t unsigned_integer() const { return _number.get_uint64(); }
  double real() const { return _real; }
  // A real's text as it stands, without the white space after it.
  std::string_view real_text() const { return _real_text; }

 private:
  simdjson::ondemand::number _number;
  double _real = 0.0;
  std::string_view _real_text;
};

}  // namespace NEBU

#endif
