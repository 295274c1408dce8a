#include "digitizer/spilltext/SimdNumber.hh"

#include <charconv>
#include <cstddef>
#include <string_view>
#include <system_error>

#include "digitizer/spilltext/SpillTextDeclined.hh"

namespace NEBU {

namespace {

// The most digits that the parser's number reading holds exactly.
constexpr std::size_t kHeldDigits = 19;

// Whether the parser's number reading takes a real's slow way, which leaves
// it unset: more than 19 characters of digits and decimal point in its
// mantissa, and so many too once the leading zeros and point are passed.
bool read_the_slow_way(std::string_view token) {
  if (!token.empty() && token.front() == '-') token.remove_prefix(1);
  std::size_t mantissa = 0;
  while (mantissa < token.size() &&
         ((token[mantissa] >= '0' && token[mantissa] <= '9') || token[mantissa] == '.'))
    ++mantissa;
  std::size_t leading = 0;
  while (leading < mantissa && (token[leading] == '0' || token[leading] == '.')) ++leading;
  return mantissa > kHeldDigits && mantissa - leading > kHeldDigits;
}

}  // namespace

SimdNumber::SimdNumber(simdjson::ondemand::value value) {
  if (value.get_number().get(_number)) throw SpillTextDeclined();
  if (_number.get_number_type() != simdjson::ondemand::number_type::floating_point_number) return;
  _real = _number.get_double();
  const std::string_view token = value.raw_json_token();
  // The token runs on to the next one, over any white space.
  std::size_t size = token.size();
  while (size && (token[size - 1] == ' ' || token[size - 1] == '\t' || token[size - 1] == '\n' ||
                  token[size - 1] == '\r'))
    --size;
  _real_text = token.substr(0, size);
  if (token.size() <= kHeldDigits || !read_the_slow_way(token)) return;
  // Read as the document's own slow way reads it: rounded to the nearest.
  if (std::from_chars(token.data(), token.data() + token.size(), _real).ec != std::errc())
    throw SpillTextDeclined();
}

}  // namespace NEBU
