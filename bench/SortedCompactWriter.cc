#include "SortedCompactWriter.hh"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

namespace NEBU {

namespace {

bool is_escaped(char byte) {
  const auto code = static_cast<unsigned char>(byte);
  return code < 0x20 || code >= 0x80 || byte == '"' || byte == '\\';
}

unsigned low_six_bits(const char* byte) { return static_cast<unsigned char>(*byte) & 0x3Fu; }

// The code point of the valid UTF-8 sequence at `current` (simdjson accepts
// no other), leaving `current` on its last byte.
unsigned decode_utf8(const char*& current) {
  const unsigned lead = static_cast<unsigned char>(*current);
  if (lead < 0xE0) {
    const unsigned code_point = ((lead & 0x1Fu) << 6) | low_six_bits(current + 1);
    current += 1;
    return code_point;
  }
  if (lead < 0xF0) {
    const unsigned code_point =
        ((lead & 0x0Fu) << 12) | (low_six_bits(current + 1) << 6) | low_six_bits(current + 2);
    current += 2;
    return code_point;
  }
  const unsigned code_point = ((lead & 0x07u) << 18) | (low_six_bits(current + 1) << 12) |
                              (low_six_bits(current + 2) << 6) | low_six_bits(current + 3);
  current += 3;
  return code_point;
}

}  // namespace

void SortedCompactWriter::append(simdjson::dom::element element, std::string& text) {
  SortedCompactWriter(text).write_element(element);
}

void SortedCompactWriter::write_element(simdjson::dom::element element) {
  using simdjson::dom::element_type;
  switch (element.type()) {
    case element_type::ARRAY:
      write_array(element.get_array().value_unsafe());
      break;
    case element_type::OBJECT:
      write_object(element.get_object().value_unsafe());
      break;
    case element_type::INT64:
      write_integer(element.get_int64().value_unsafe());
      break;
    case element_type::UINT64:
      write_integer(element.get_uint64().value_unsafe());
      break;
    case element_type::DOUBLE:
      write_real(element.get_double().value_unsafe());
      break;
    case element_type::STRING:
      write_string(element.get_string().value_unsafe());
      break;
    case element_type::BOOL:
      if (element.get_bool().value_unsafe())
        _text.append("true", 4);
      else
        _text.append("false", 5);
      break;
    case element_type::NULL_VALUE:
      _text.append("null", 4);
      break;
  }
}

void SortedCompactWriter::write_array(simdjson::dom::array array) {
  _text.push_back('[');
  bool first = true;
  for (simdjson::dom::element element : array) {
    if (!first) _text.push_back(',');
    first = false;
    write_element(element);
  }
  _text.push_back(']');
}

void SortedCompactWriter::write_object(simdjson::dom::object object) {
  std::vector<std::pair<std::string_view, simdjson::dom::element>> members;
  members.reserve(object.size());
  for (simdjson::dom::key_value_pair member : object)
    members.emplace_back(member.key, member.value);
  // jsoncpp's map orders names byte by byte, a shorter prefix first.
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& left, const auto& right) { return left.first < right.first; });
  _text.push_back('{');
  bool first = true;
  for (const auto& [name, value] : members) {
    if (!first) _text.push_back(',');
    first = false;
    write_string(name);
    _text.push_back(':');
    write_element(value);
  }
  _text.push_back('}');
}

void SortedCompactWriter::write_string(std::string_view string) {
  _text.push_back('"');
  const char* const end = string.data() + string.size();
  const char* plain = string.data();
  for (const char* current = plain; current != end; ++current) {
    if (!is_escaped(*current)) continue;
    _text.append(plain, current - plain);
    write_escaped(current);
    plain = current + 1;
  }
  _text.append(plain, end - plain);
  _text.push_back('"');
}

void SortedCompactWriter::write_escaped(const char*& current) {
  static const std::pair<char, const char*> kNamed[] = {
      {'"', "\\\""}, {'\\', "\\\\"}, {'\b', "\\b"}, {'\f', "\\f"},
      {'\n', "\\n"}, {'\r', "\\r"},  {'\t', "\\t"}};
  for (const auto& [byte, escape] : kNamed)
    if (*current == byte) {
      _text.append(escape, 2);
      return;
    }
  if (static_cast<unsigned char>(*current) < 0x20) {
    write_hex_escape(static_cast<unsigned char>(*current));
    return;
  }
  const unsigned code_point = decode_utf8(current);
  if (code_point < 0x10000) {
    write_hex_escape(code_point);
    return;
  }
  const unsigned offset = code_point - 0x10000;
  write_hex_escape(0xD800 + (offset >> 10));
  write_hex_escape(0xDC00 + (offset & 0x3FF));
}

void SortedCompactWriter::write_hex_escape(unsigned code_unit) {
  static const char kHexDigits[] = "0123456789abcdef";
  const char escape[] = {'\\',
                         'u',
                         kHexDigits[(code_unit >> 12) & 0xF],
                         kHexDigits[(code_unit >> 8) & 0xF],
                         kHexDigits[(code_unit >> 4) & 0xF],
                         kHexDigits[code_unit & 0xF]};
  _text.append(escape, sizeof escape);
}

void SortedCompactWriter::write_real(double value) {
  char digits[32];
  char* const digits_end =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 17).ptr;
  _text.append(digits, digits_end - digits);
  const bool whole = std::none_of(digits, digits_end, [](char c) { return c == '.' || c == 'e'; });
  if (whole) _text.append(".0", 2);
}

template <typename Integer>
void SortedCompactWriter::write_integer(Integer value) {
  char digits[24];
  char* const digits_end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  _text.append(digits, digits_end - digits);
}

}  // namespace NEBU
