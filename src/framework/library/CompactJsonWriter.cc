#include "framework/library/CompactJsonWriter.hh"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace NEBU {

namespace {

constexpr unsigned kReplacementCharacter = 0xFFFD;

// The bytes a string cannot carry as they are: the quote, the backslash, the
// control characters and every byte of a multi-byte UTF-8 sequence.
constexpr std::array<bool, 256> escaped_bytes() {
  std::array<bool, 256> escaped{};
  for (unsigned byte = 0; byte < 256; ++byte)
    escaped[byte] = byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\';
  return escaped;
}

constexpr std::array<bool, 256> kEscapedBytes = escaped_bytes();

bool is_escaped(char byte) { return kEscapedBytes[static_cast<unsigned char>(byte)]; }

unsigned low_six_bits(const char* byte) { return static_cast<unsigned char>(*byte) & 0x3Fu; }

// The code point of the UTF-8 sequence that starts at the byte `current`
// (not ASCII) points to, read as jsoncpp reads it, so that invalid text comes
// out alike: a lead byte takes the bytes it announces whatever they are; a
// sequence cut short by the end takes the lead byte alone; cut short, overlong
// or an encoded surrogate, it is the replacement character. Leaves `current`
// on the last byte taken.
unsigned decode_utf8(const char*& current, const char* end) {
  const unsigned lead = static_cast<unsigned char>(*current);
  const auto left = end - current;
  if (lead < 0xE0) {
    if (left < 2) return kReplacementCharacter;
    const unsigned code_point = ((lead & 0x1Fu) << 6) | low_six_bits(current + 1);
    current += 1;
    return code_point < 0x80 ? kReplacementCharacter : code_point;
  }
  if (lead < 0xF0) {
    if (left < 3) return kReplacementCharacter;
    const unsigned code_point =
        ((lead & 0x0Fu) << 12) | (low_six_bits(current + 1) << 6) | low_six_bits(current + 2);
    current += 2;
    const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
    return surrogate || code_point < 0x800 ? kReplacementCharacter : code_point;
  }
  if (lead < 0xF8) {
    if (left < 4) return kReplacementCharacter;
    const unsigned code_point = ((lead & 0x07u) << 18) | (low_six_bits(current + 1) << 12) |
                                (low_six_bits(current + 2) << 6) | low_six_bits(current + 3);
    current += 3;
    return code_point < 0x10000 ? kReplacementCharacter : code_point;
  }
  return kReplacementCharacter;
}

// jsoncpp prints reals as printf's "%.17g" does.
constexpr int kSignificantDigits = 17;
constexpr std::uint64_t kPastSeventeenDigits = 100000000000000000ull;
// 5^27 times a 53-bit significand fits in 128 bits: the digits of the reals
// of CompactJsonWriter::exact_range come from exact integer arithmetic.
constexpr int kLargestPowerOfFive = 27;

__extension__ typedef unsigned __int128 Wide;

// base^0 to base^largest.
template <std::uint64_t base, int largest>
constexpr std::array<std::uint64_t, largest + 1> powers_of() {
  std::array<std::uint64_t, largest + 1> powers{};
  std::uint64_t power = 1;
  for (auto& entry : powers) {
    entry = power;
    power *= base;
  }
  return powers;
}

constexpr auto kPowersOfFive = powers_of<5, kLargestPowerOfFive>();

// significand * 2^binary_exponent * 10^decimal_shift, rounded to a whole
// number half to even, as printf rounds the exact value; 0 <= decimal_shift
// <= kLargestPowerOfFive, so that the product is exact.
std::uint64_t scaled_and_rounded(std::uint64_t significand, int binary_exponent,
                                 int decimal_shift) {
  const Wide product = static_cast<Wide>(significand) * kPowersOfFive[decimal_shift];
  const int shift = -(binary_exponent + decimal_shift);
  if (shift <= 0) return static_cast<std::uint64_t>(product << -shift);
  const auto whole = static_cast<std::uint64_t>(product >> shift);
  const Wide rest = product & ((static_cast<Wide>(1) << shift) - 1);
  const Wide half = static_cast<Wide>(1) << (shift - 1);
  const bool round_up = rest > half || (rest == half && (whole & 1) != 0);
  return whole + (round_up ? 1 : 0);
}

// The 17 significant digits of a magnitude of exact_range as one integer, and the decimal exponent
// of the first.
std::uint64_t seventeen_digits(double magnitude, int& exponent) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &magnitude, sizeof bits);
  const int biased_exponent = static_cast<int>(bits >> 52);
  const std::uint64_t significand = (bits & ((1ull << 52) - 1)) | (1ull << 52);
  const int binary_exponent = biased_exponent - 1075;
  // floor(log10(2) * e) of the leading bit's exponent e, with log10(2) from
  // below: the decimal exponent, or one less.
  exponent = ((biased_exponent - 1023) * 78913) >> 18;
  std::uint64_t digits =
      scaled_and_rounded(significand, binary_exponent, kSignificantDigits - 1 - exponent);
  // Past 17 digits, the estimate was one short. Rounded up to a power of ten
  // on the first try, the value has 17 digits on the second; no double of
  // the range is close enough below a power of ten to round up to it then.
  if (digits >= kPastSeventeenDigits) {
    ++exponent;
    digits = scaled_and_rounded(significand, binary_exponent, kSignificantDigits - 1 - exponent);
  }
  return digits;
}

// The digits of a 17-digit number, and how many are left without the
// trailing zeros (at least one).
int digit_text(std::uint64_t digits, char* text) {
  static const char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  for (int position = kSignificantDigits - 2; position > 0; position -= 2) {
    std::memcpy(text + position, kPairs + 2 * (digits % 100), 2);
    digits /= 100;
  }
  text[0] = static_cast<char>('0' + digits);
  int kept = kSignificantDigits;
  while (kept > 1 && text[kept - 1] == '0') --kept;
  return kept;
}

char* copied(const char* text, int count, char* out) {
  std::memcpy(out, text, count);
  return out + count;
}

// "%.17g" of the digits and exponent: positional notation for exponents from
// -4 to 16, else scientific; trailing zeros dropped, and the point with them.
char* general_text(std::uint64_t digits, int exponent, char* out) {
  char text[kSignificantDigits];
  const int kept = digit_text(digits, text);
  if (exponent >= 0 && exponent < kSignificantDigits) {
    const int whole = exponent + 1;
    out = copied(text, whole, out);
    if (kept > whole) {
      *out++ = '.';
      out = copied(text + whole, kept - whole, out);
    }
    return out;
  }
  if (exponent < 0 && exponent >= -4) {
    *out++ = '0';
    *out++ = '.';
    out = std::fill_n(out, -exponent - 1, '0');
    return copied(text, kept, out);
  }
  *out++ = text[0];
  if (kept > 1) {
    *out++ = '.';
    out = copied(text + 1, kept - 1, out);
  }
  *out++ = 'e';
  // The exponents of the range take two digits.
  *out++ = exponent < 0 ? '-' : '+';
  const int size = exponent < 0 ? -exponent : exponent;
  *out++ = static_cast<char>('0' + size / 10);
  *out++ = static_cast<char>('0' + size % 10);
  return out;
}

// "%.17g" of a finite real in the C locale. to_chars with a precision gives
// the same, at more than twice the cost of the integer arithmetic that serves
// the reals of a spill.
char* seventeen_digit_text(double value, char* out, char* out_end) {
  const double magnitude = std::fabs(value);
  if (!CompactJsonWriter::exact_range(magnitude))
    return std::to_chars(out, out_end, value, std::chars_format::general, kSignificantDigits).ptr;
  if (value < 0) *out++ = '-';
  int exponent = 0;
  const std::uint64_t digits = seventeen_digits(magnitude, exponent);
  return general_text(digits, exponent, out);
}

bool is_digit(char byte) { return byte >= '0' && byte <= '9'; }

constexpr auto kPowersOfTen = powers_of<10, kSignificantDigits>();

// The significant digits of a positional real's text (sign taken off),
// "<whole>.<fraction>", in one pass over the text; a count of none for
// text of another shape, of more than 17 significant digits, or with zeros
// that %.17g does not write.
CompactJsonWriter::PositionalDigits positional_digits(std::string_view text) {
  CompactJsonWriter::PositionalDigits read;
  const char* at = text.data();
  const char* const end = at + text.size();
  int count = 0;
  const auto take_digits = [&] {
    for (; at != end && is_digit(*at); ++at, ++count)
      read.digits = 10 * read.digits + static_cast<std::uint64_t>(*at - '0');
  };
  const bool below_one = at != end && *at == '0';
  if (below_one) {
    ++at;
  } else {
    take_digits();
    if (!count) return {};
  }
  read.exponent = count - 1;
  if (at == end || *at != '.') return {};
  const char* const fraction = ++at;
  // Trailing zeros are dropped, and a whole number gains ".0".
  const bool whole = !below_one && end - fraction == 1 && *fraction == '0';
  if (!whole) {
    if (below_one) {
      while (at != end && *at == '0') ++at;
      read.exponent = -static_cast<int>(at - fraction) - 1;
    }
    take_digits();
    if (at != end || at == fraction || end[-1] == '0') return {};
  }
  if (count > kSignificantDigits) return {};
  read.count = count;
  return read;
}

// What append_real writes for a real of exact_range whose 17 digits and
// exponent are those given.
char* exact_range_text(double value, std::uint64_t digits, int exponent, char* out) {
  if (std::signbit(value)) *out++ = '-';
  char* const text = out;
  out = general_text(digits, exponent, out);
  if (std::none_of(text, out, [](char c) { return c == '.' || c == 'e'; })) {
    *out++ = '.';
    *out++ = '0';
  }
  return out;
}

}  // namespace

char* CompactJsonWriter::positional_real_text(double value, const PositionalDigits& read,
                                              char* out) {
  int exponent = 0;
  const std::uint64_t digits = seventeen_digits(std::fabs(value), exponent);
  // %.17g is positional from the exponent -4 on.
  if (read.count > 0 && read.count <= kSignificantDigits && read.exponent >= -4 &&
      read.exponent == exponent &&
      read.digits * kPowersOfTen[kSignificantDigits - read.count] == digits)
    return nullptr;
  return exact_range_text(value, digits, exponent, out);
}

std::string_view CompactJsonWriter::real_text(double value, std::string_view read,
                                              std::string& room) {
  const double magnitude = std::fabs(value);
  std::string_view unsigned_read = read;
  const bool read_negative = !read.empty() && read.front() == '-';
  if (read_negative) unsigned_read.remove_prefix(1);
  const bool signed_alike = read_negative == std::signbit(value);
  room.clear();
  if (!exact_range(magnitude)) {
    if (value == 0.0 && signed_alike && unsigned_read == "0.0") return read;
    append_real(value, room);
    return room;
  }
  char text[kRealRoom];
  char* const text_end = positional_real_text(
      value, signed_alike ? positional_digits(unsigned_read) : PositionalDigits(), text);
  if (!text_end) return read;
  room.append(text, text_end);
  return room;
}

void CompactJsonWriter::append(const Json::Value& value, std::string& text) {
  CompactJsonWriter(text).write_value(value);
}

std::string CompactJsonWriter::text(const Json::Value& value) {
  std::string text;
  append(value, text);
  return text;
}

void CompactJsonWriter::append_real(double value, std::string& text) {
  CompactJsonWriter(text).write_real(value);
}

void CompactJsonWriter::append_string(std::string_view value, std::string& text) {
  CompactJsonWriter(text).write_string(value.data(), value.data() + value.size());
}

void CompactJsonWriter::write_value(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue:
      _text.append("null", 4);
      break;
    case Json::intValue:
      write_integer(value.asLargestInt());
      break;
    case Json::uintValue:
      write_integer(value.asLargestUInt());
      break;
    case Json::realValue:
      write_real(value.asDouble());
      break;
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      // Only a static string made from a null pointer has no characters;
      // jsoncpp writes nothing for it.
      if (value.getString(&begin, &end)) write_string(begin, end);
      break;
    }
    case Json::booleanValue:
      if (value.asBool())
        _text.append("true", 4);
      else
        _text.append("false", 5);
      break;
    case Json::arrayValue:
      write_array(value);
      break;
    case Json::objectValue:
      write_object(value);
      break;
  }
}

void CompactJsonWriter::write_array(const Json::Value& array) {
  _text.push_back('[');
  Json::ArrayIndex index = 0;
  const auto write_separator = [this, &index] {
    if (index > 0) _text.push_back(',');
  };
  // Iterating visits only the elements an array holds; the indices between
  // them read as null.
  const auto end = array.end();
  for (auto element = array.begin(); element != end; ++element) {
    for (; index < element.index(); ++index) {
      write_separator();
      _text.append("null", 4);
    }
    write_separator();
    write_value(*element);
    ++index;
  }
  _text.push_back(']');
}

void CompactJsonWriter::write_object(const Json::Value& object) {
  _text.push_back('{');
  bool first = true;
  // Members come in the order of jsoncpp's own map, the order of
  // getMemberNames() that its writer follows.
  const auto end = object.end();
  for (auto member = object.begin(); member != end; ++member) {
    if (!first) _text.push_back(',');
    first = false;
    const char* name_end = nullptr;
    const char* name = member.memberName(&name_end);
    write_string(name, name_end);
    _text.push_back(':');
    write_value(*member);
  }
  _text.push_back('}');
}

void CompactJsonWriter::write_string(const char* begin, const char* end) {
  _text.push_back('"');
  const char* plain = begin;
  for (const char* current = begin; current != end; ++current) {
    if (!is_escaped(*current)) continue;
    _text.append(plain, current - plain);
    write_escaped(current, end);
    plain = current + 1;
  }
  _text.append(plain, end - plain);
  _text.push_back('"');
}

void CompactJsonWriter::write_escaped(const char*& current, const char* end) {
  switch (*current) {
    case '"':
      _text.append("\\\"", 2);
      return;
    case '\\':
      _text.append("\\\\", 2);
      return;
    case '\b':
      _text.append("\\b", 2);
      return;
    case '\f':
      _text.append("\\f", 2);
      return;
    case '\n':
      _text.append("\\n", 2);
      return;
    case '\r':
      _text.append("\\r", 2);
      return;
    case '\t':
      _text.append("\\t", 2);
      return;
    default:
      break;
  }
  const unsigned byte = static_cast<unsigned char>(*current);
  if (byte < 0x20)
    write_hex_escape(byte);
  else
    write_code_point(decode_utf8(current, end));
}

void CompactJsonWriter::write_code_point(unsigned code_point) {
  if (code_point < 0x10000) {
    write_hex_escape(code_point);
    return;
  }
  // A surrogate pair. The masks keep jsoncpp's output for the code points
  // beyond U+10FFFF that a lead byte F4 to F7 can announce.
  const unsigned offset = code_point - 0x10000;
  write_hex_escape(0xD800 + ((offset >> 10) & 0x3FF));
  write_hex_escape(0xDC00 + (offset & 0x3FF));
}

void CompactJsonWriter::write_hex_escape(unsigned code_unit) {
  static const char kHexDigits[] = "0123456789abcdef";
  const char escape[] = {'\\',
                         'u',
                         kHexDigits[(code_unit >> 12) & 0xF],
                         kHexDigits[(code_unit >> 8) & 0xF],
                         kHexDigits[(code_unit >> 4) & 0xF],
                         kHexDigits[code_unit & 0xF]};
  _text.append(escape, sizeof escape);
}

void CompactJsonWriter::write_real(double value) {
  char text[kRealRoom];
  _text.append(text, real_text(value, text) - text);
}

char* CompactJsonWriter::real_text(double value, char* out) {
  if (std::isnan(value)) return copied("NaN", 3, out);
  if (std::isinf(value))
    return value < 0 ? copied("-Infinity", 9, out) : copied("Infinity", 8, out);
  // printf's "%.17g" in the C locale, which is what jsoncpp prints, without
  // printf's cost or its locale.
  char* const end = seventeen_digit_text(value, out, out + kRealRoom);
  // jsoncpp marks a real that printed as a whole number, so that it reads
  // back as a real.
  if (std::any_of(out, end, [](char c) { return c == '.' || c == 'e'; })) return end;
  return copied(".0", 2, end);
}

template <typename Integer>
void CompactJsonWriter::write_integer(Integer value) {
  char digits[24];
  char* const digits_end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  _text.append(digits, digits_end - digits);
}

}  // namespace NEBU
