/*
 * Turns a parsed simdjson element into compact JSON text by recursive descent, appending to one
 * string that the caller owns. write_element chooses by type, and the array and object writers
 * call back into it for their children, so the text grows depth first. An object's names are
 * scanned before its opening brace is followed by any member, and only an object out of order pays
 * for a sorted list.
 */
#include "SortedCompactWriter.hh"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/library/CompactJsonWriter.hh"

namespace NEBU {

void SortedCompactWriter::append(simdjson::dom::element element, std::string& text) {
  // The temporary writer holds only a reference to text, so what text already contains stays in
  // front; a caller that reuses the string clears it first.
  SortedCompactWriter(text).write_element(element);
}

void SortedCompactWriter::write_element(simdjson::dom::element element) {
  using simdjson::dom::element_type;
  // value_unsafe skips simdjson's error check, which holds only because each case asks for the
  // very type that type() reported.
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
    // simdjson reports UINT64 only for integers above the int64_t maximum, such as
    // 9223372036854775808, so they need a case of their own.
    case element_type::UINT64:
      write_integer(element.get_uint64().value_unsafe());
      break;
    case element_type::DOUBLE:
      CompactJsonWriter::append_real(element.get_double().value_unsafe(), _text);
      break;
    case element_type::STRING:
      CompactJsonWriter::append_string(element.get_string().value_unsafe(), _text);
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
  _text.push_back('{');
  if (in_order(object)) {
    bool first = true;
    for (simdjson::dom::key_value_pair member : object) {
      write_member(member.key, member.value, first);
      first = false;
    }
  } else {
    write_sorted(object);
  }
  _text.push_back('}');
}

bool SortedCompactWriter::in_order(simdjson::dom::object object) {
  std::string_view previous;
  for (simdjson::dom::key_value_pair member : object) {
    // Equal neighbours count as ordered, and the empty initial view is never greater than a first
    // name. Names a, b, ab fail at ab, which sorts before b.
    if (member.key < previous) return false;
    previous = member.key;
  }
  return true;
}

void SortedCompactWriter::write_sorted(simdjson::dom::object object) {
  // The pairs are views into the parsed document, so sorting moves no name text or subtree.
  std::vector<std::pair<std::string_view, simdjson::dom::element>> members;
  members.reserve(object.size());
  for (simdjson::dom::key_value_pair member : object)
    members.emplace_back(member.key, member.value);
  // jsoncpp's map orders names byte by byte, a shorter prefix first.
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& left, const auto& right) { return left.first < right.first; });
  bool first = true;
  for (const auto& [name, value] : members) {
    write_member(name, value, first);
    first = false;
  }
}

void SortedCompactWriter::write_member(std::string_view name, simdjson::dom::element value,
                                       bool first) {
  if (!first) _text.push_back(',');
  CompactJsonWriter::append_string(name, _text);
  _text.push_back(':');
  write_element(value);
}

template <typename Integer>
void SortedCompactWriter::write_integer(Integer value) {
  // The longest 64-bit values, -9223372036854775808 and 18446744073709551615, take 20 characters,
  // so to_chars always fits and its error code needs no check. It adds no terminator, hence the
  // explicit length.
  char digits[24];
  char* const digits_end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  _text.append(digits, digits_end - digits);
}

}  // namespace NEBU
