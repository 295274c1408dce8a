#include "digitizer/spilltext/FlatRecordText.hh"

#include <cstddef>

namespace NEBU {

namespace {

// The most digits of an integer taken: any reading holds it in 64 bits.
constexpr std::ptrdiff_t kLongestInteger = 18;

bool is_digit(char byte) { return byte >= '0' && byte <= '9'; }

// Printable ASCII but the quote and the backslash.
bool is_plain(char byte) { return byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\'; }

// Past a string of plain bytes; nullptr if there is none at `at`.
const char* past_string(const char* at, const char* end) {
  if (at == end || *at != '"') return nullptr;
  for (++at; at != end && is_plain(*at); ++at) {
  }
  return at != end && *at == '"' ? at + 1 : nullptr;
}

// Past an integer without a leading zero; nullptr if there is none at `at`.
const char* past_integer(const char* at, const char* end) {
  if (at != end && *at == '-') ++at;
  const char* const digits = at;
  for (; at != end && is_digit(*at); ++at) {
  }
  const std::ptrdiff_t count = at - digits;
  if (count == 0 || count > kLongestInteger || (*digits == '0' && count > 1)) return nullptr;
  return at;
}

}  // namespace

bool FlatRecordText::starts(const char* begin, const char* end) {
  const char* at = begin;
  if (at == end || *at++ != '{') return false;
  if (at != end && *at == '}') return true;
  while (true) {
    at = past_string(at, end);
    if (!at || at == end || *at++ != ':') return false;
    at = at != end && *at == '"' ? past_string(at, end) : past_integer(at, end);
    if (!at || at == end) return false;
    const char separator = *at++;
    if (separator == '}') return true;
    if (separator != ',') return false;
  }
}

}  // namespace NEBU
