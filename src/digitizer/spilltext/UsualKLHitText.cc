#include "digitizer/spilltext/UsualKLHitText.hh"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <simdjson.h>

#include "framework/library/CompactJsonWriter.hh"

namespace NEBU {

namespace {

using Digits = CompactJsonWriter::PositionalDigits;

// The most digits of an integer read here, and of a real: the parser reads
// either in 64 bits, a real's digits as one integer that it scales.
constexpr std::ptrdiff_t kLongestInteger = 18;
constexpr int kLongestReal = 19;

bool is_digit(char byte) { return byte >= '0' && byte <= '9'; }

// Eight bytes as one word, the first the lowest.
std::uint64_t word_at(const char* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

constexpr std::uint64_t kZeros = 0x3030303030303030;
constexpr std::uint64_t kPowersOfTen[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// The high bit of each byte of a word that is not a digit.
std::uint64_t non_digits(std::uint64_t word) {
  const std::uint64_t offset = word ^ kZeros;
  return (((offset & 0x7F7F7F7F7F7F7F7F) + 0x7676767676767676) | offset) & 0x8080808080808080;
}

// The value of eight digits, taken pairwise, then by four, then whole.
std::uint64_t eight_digits_value(std::uint64_t word) {
  word -= kZeros;
  word = word * 10 + (word >> 8);
  constexpr std::uint64_t kMask = 0x000000FF000000FF;
  constexpr std::uint64_t kHundredAndMillion = 100 + (1000000ull << 32);
  constexpr std::uint64_t kOneAndTenThousand = 1 + (10000ull << 32);
  return (((word & kMask) * kHundredAndMillion) + (((word >> 16) & kMask) * kOneAndTenThousand)) >>
         32;
}

// The digits from `at` on appended to `value`, eight at a time where they
// come so; gives the end of the digits. Past 19 digits `value` means
// nothing.
inline const char* take_digits(const char* at, const char* end, std::uint64_t& value) {
  std::uint64_t taken = value;
  while (end - at >= 8 && !non_digits(word_at(at))) {
    taken = taken * 100000000 + eight_digits_value(word_at(at));
    at += 8;
  }
  for (; at != end && is_digit(*at); ++at)
    taken = 10 * taken + static_cast<std::uint64_t>(*at - '0');
  value = taken;
  return at;
}

// Whether the `Size` bytes at `bytes` are those of `expected`, compared
// a word at a time, the last word overlapping the one before.
template <std::size_t Size>
bool same_bytes(const char* bytes, const char* expected) {
  if constexpr (Size < 8) {
    for (std::size_t index = 0; index < Size; ++index)
      if (bytes[index] != expected[index]) return false;
    return true;
  } else {
    std::uint64_t differ = 0;
    for (std::size_t index = 0; index + 8 < Size; index += 8)
      differ |= word_at(bytes + index) ^ word_at(expected + index);
    return (differ | (word_at(bytes + Size - 8) ^ word_at(expected + Size - 8))) == 0;
  }
}

// The bytes of a hit as they are read, and those written of it: each run
// of bytes written as they stand is copied once it ends.
class HitBytes {
 public:
  HitBytes(const char* begin, const char* end, SpillTextBuffer& text)
      : _at(begin), _end(end), _copied(begin), _text(text), _start(text.size()) {}

  // Takes `expected` where it stands next.
  template <std::size_t Room>
  bool literal(const char (&expected)[Room]) {
    constexpr std::size_t kSize = Room - 1;
    if (static_cast<std::size_t>(_end - _at) < kSize || !same_bytes<kSize>(_at, expected))
      return false;
    _at += kSize;
    return true;
  }
  // An integer as the writer writes it: no leading zero, no "-0".
  bool integer(std::int64_t& value);
  bool real(double& value);
  // The hit's last bytes written; or, for a hit left to the writer, the
  // text as it was.
  void finish() { _text.append(_copied, static_cast<std::size_t>(_at - _copied)); }
  void undo() { _text.truncate(_start); }

 private:
  // The run of bytes up to `at` copied, and `written` written for the
  // bytes from `at` on.
  void replace(const char* at, const char* written, const char* written_end);

  const char* _at;
  const char* const _end;
  const char* _copied;
  SpillTextBuffer& _text;
  const std::size_t _start;
};

bool HitBytes::integer(std::int64_t& value) {
  const char* at = _at;
  const bool negative = at != _end && *at == '-';
  if (negative) ++at;
  const char* const digits = at;
  std::int64_t magnitude = 0;
  for (; at != _end && is_digit(*at) && at - digits < kLongestInteger; ++at)
    magnitude = 10 * magnitude + (*at - '0');
  if (at == digits || (*digits == '0' && at - digits > 1) || (negative && magnitude == 0))
    return false;
  value = negative ? -magnitude : magnitude;
  _at = at;
  return true;
}

bool HitBytes::real(double& value) {
  const char* const begin = _at;
  const char* at = begin;
  const bool negative = at != _end && *at == '-';
  if (negative) ++at;
  if (at == _end || !is_digit(*at)) return false;
  std::uint64_t digits = 0;
  const bool below_one = *at == '0';
  if (below_one) ++at;
  const char* const whole_end = below_one ? at : take_digits(at, _end, digits);
  if (whole_end == _end || *whole_end != '.') return false;
  const char* const fraction = whole_end + 1;
  // Below one, the zeros before the first significant digit.
  const char* significant = fraction;
  if (below_one)
    while (significant != _end && *significant == '0') ++significant;
  at = take_digits(significant, _end, digits);
  const int fraction_digits = static_cast<int>(at - fraction);
  const int significant_digits = static_cast<int>((at - significant) + (whole_end - begin)) -
                                 (below_one ? 1 : 0) - (negative ? 1 : 0);
  // An exponent fails on the next literal.
  if (!fraction_digits || significant_digits > kLongestReal) return false;
  if (digits == 0) {
    // The writer's zero is "0.0", its sign kept.
    if (fraction_digits != 1) return false;
    value = negative ? -0.0 : 0.0;
    _at = at;
    return true;
  }
  // Read as the parser reads a real of so few digits, to the same double.
  if (!simdjson::builtin::numberparsing::compute_float_64(-fraction_digits, digits, negative,
                                                          value) ||
      !CompactJsonWriter::exact_range(std::fabs(value)))
    return false;
  Digits read;
  // The writer drops trailing zeros but the ".0" of a whole number.
  const bool whole = !below_one && fraction_digits == 1 && *fraction == '0';
  if (whole || at[-1] != '0') {
    read.digits = digits;
    read.count = significant_digits;
    read.exponent = read.count - 1 - fraction_digits;
  }
  char written[CompactJsonWriter::kRealRoom];
  const char* const written_end = CompactJsonWriter::positional_real_text(value, read, written);
  _at = at;
  if (written_end) replace(begin, written, written_end);
  return true;
}

void HitBytes::replace(const char* at, const char* written, const char* written_end) {
  _text.append(_copied, static_cast<std::size_t>(at - _copied));
  _text.append(written, static_cast<std::size_t>(written_end - written));
  _copied = _at;
}

// The hit's members, read in their order.
bool read_hit(HitBytes& bytes, SimdKLHitMembers& hit) {
  std::int64_t cell = 0;
  double energy = 0.0, momentum = 0.0, position[3] = {0.0, 0.0, 0.0}, time = 0.0;
  if (!(bytes.literal("{\"channel_id\":{\"cell\":") && bytes.integer(cell) &&
        bytes.literal("},\"energy_deposited\":") && bytes.real(energy) &&
        bytes.literal(",\"momentum\":{\"x\":") && bytes.real(momentum) &&
        bytes.literal(",\"y\":") && bytes.real(momentum) && bytes.literal(",\"z\":") &&
        bytes.real(momentum) && bytes.literal("},\"position\":{\"x\":") &&
        bytes.real(position[0]) && bytes.literal(",\"y\":") && bytes.real(position[1]) &&
        bytes.literal(",\"z\":") && bytes.real(position[2]) && bytes.literal("},\"time\":") &&
        bytes.real(time) && bytes.literal("}")))
    return false;
  hit.take_channel_id();
  hit.take_cell(cell);
  hit.take_energy(energy);
  hit.take_momentum();
  hit.take_position();
  for (int axis = 0; axis < 3; ++axis) hit.take_position_axis(axis, position[axis]);
  hit.take_time(time);
  return true;
}

}  // namespace

bool UsualKLHitText::write(const char* begin, const char* end, SpillTextBuffer& text,
                           SimdKLHitMembers& hit) {
  HitBytes bytes(begin, end, text);
  if (!read_hit(bytes, hit)) {
    bytes.undo();
    return false;
  }
  bytes.finish();
  return true;
}

}  // namespace NEBU
