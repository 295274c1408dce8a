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

// The bytes of a hit as they are read, and those written of it: each run
// of bytes written as they stand is copied once it ends.
class HitBytes {
 public:
  HitBytes(const char* begin, const char* end, SpillTextBuffer& text)
      : _at(begin), _end(end), _copied(begin), _text(text), _start(text.size()) {}

  // Takes `expected` where it stands next.
  bool literal(std::string_view expected) {
    if (static_cast<std::size_t>(_end - _at) < expected.size() ||
        std::memcmp(_at, expected.data(), expected.size()) != 0)
      return false;
    _at += expected.size();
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
  int taken = 0;
  int leading_zeros = 0;
  const bool below_one = *at == '0';
  const auto take = [&](char digit) {
    if (digits == 0 && digit == '0') ++leading_zeros;
    digits = 10 * digits + static_cast<std::uint64_t>(digit - '0');
    ++taken;
  };
  if (below_one) {
    take(*at++);
  } else {
    for (; at != _end && is_digit(*at) && taken < kLongestReal; ++at) take(*at);
  }
  if (at == _end || *at != '.') return false;
  const char* const fraction = ++at;
  for (; at != _end && is_digit(*at) && taken < kLongestReal; ++at) take(*at);
  const int fraction_digits = static_cast<int>(at - fraction);
  // More digits than kLongestReal, or an exponent, fail on the next literal.
  if (!fraction_digits) return false;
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
    read.count = taken - leading_zeros;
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
