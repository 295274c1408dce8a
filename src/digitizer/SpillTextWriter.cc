/*
 * Turns a parsed simdjson DOM value into compact JSON text, appended to the shared buffer as the
 * tree is walked recursively. Each object's members are gathered on one stack common to all
 * nesting levels, sorted by name, then written; at the root, extra members with ready-made text
 * are merged in at their sorted places. Reals, and strings that need escapes, go through
 * CompactJsonWriter by way of one reused scratch string. A SpillTextDeclined thrown midway leaves
 * partial text in the buffer and entries on the stack, since neither is rolled back here.
 */
#include "digitizer/SpillTextWriter.hh"

#include <algorithm>
#include <charconv>

#include "digitizer/SpillTextDeclined.hh"
#include "digitizer/SpillTextRules.hh"
#include "framework/library/CompactJsonWriter.hh"

namespace NEBU {

namespace {

using simdjson::dom::element_type;

// Text the compact writer writes byte for byte: printable ASCII but the
// quote and the backslash.
bool plain(std::string_view value) {
  // The cast matters where char is signed: bytes from 0x80 up would otherwise compare as negative.
  // An empty string counts as plain and comes out as two quotes.
  return std::all_of(value.begin(), value.end(), [](char byte) {
    const auto code = static_cast<unsigned char>(byte);
    return code >= 0x20 && code < 0x80 && byte != '"' && byte != '\\';
  });
}

const std::vector<SpillTextWriter::AddedMember> kNothingAdded;

template <typename Integer>
void write_integer(Integer value, SpillTextBuffer& text) {
  // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so to_chars
  // cannot run out of room and its error code is not looked at.
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text.append(digits, static_cast<std::size_t>(end - digits));
}

}  // namespace

void SpillTextWriter::append_integer(std::int64_t value, std::string& text) {
  char digits[24];
  text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void SpillTextWriter::write(simdjson::dom::element value) {
  // The type is established by the switch, so value_unsafe can skip the error check in each case.
  switch (value.type()) {
    case element_type::ARRAY:
      write_array(value.get_array().value_unsafe());
      return;
    case element_type::OBJECT:
      write_object(value.get_object().value_unsafe(), kNothingAdded);
      return;
    case element_type::INT64:
      write_integer(value.get_int64().value_unsafe(), _text);
      return;
    // simdjson gives this type only to integers above the signed 64-bit maximum, from
    // 9223372036854775808 on.
    case element_type::UINT64:
      write_integer(value.get_uint64().value_unsafe(), _text);
      return;
    case element_type::DOUBLE:
      write_real(value.get_double().value_unsafe());
      return;
    case element_type::STRING:
      write_string(value.get_string().value_unsafe());
      return;
    case element_type::BOOL:
      _text.append(value.get_bool().value_unsafe() ? std::string_view("true")
                                                   : std::string_view("false"));
      return;
    case element_type::NULL_VALUE:
      _text.append("null", 4);
      return;
  }
}

void SpillTextWriter::write_string(std::string_view value) {
  if (plain(value)) {
    _text.push_back('"');
    _text.append(value);
    _text.push_back('"');
    return;
  }
  // CompactJsonWriter appends, so the scratch must be emptied first; clearing it keeps its
  // capacity for the next value.
  _piece.clear();
  CompactJsonWriter::append_string(value, _piece);
  _text.append(_piece);
}

void SpillTextWriter::write_real(double value) {
  if (!SpillTextRules::real_accepted(value)) throw SpillTextDeclined();
  _piece.clear();
  CompactJsonWriter::append_real(value, _piece);
  _text.append(_piece);
}

void SpillTextWriter::write_name(std::string_view name) {
  write_string(name);
  _text.push_back(':');
}

void SpillTextWriter::write_root(simdjson::dom::object root,
                                 const std::vector<AddedMember>& added) {
  write_object(root, added);
}

void SpillTextWriter::write_array(simdjson::dom::array array) {
  _text.push_back('[');
  bool first = true;
  for (const simdjson::dom::element element : array) {
    if (!first) _text.push_back(',');
    first = false;
    write(element);
  }
  _text.push_back(']');
}

void SpillTextWriter::write_object(simdjson::dom::object object,
                                   const std::vector<AddedMember>& added) {
  // Marks where this object's members start on the shared stack; those of the enclosing objects
  // lie below and must stay untouched.
  const std::size_t first = _members.size();
  for (const simdjson::dom::key_value_pair member : object)
    _members.push_back(Member{member.key, member.value});
  sort_members(first);
  const std::size_t end = _members.size();
  _text.push_back('{');
  bool written = false;
  const auto separate = [this, &written] {
    if (written) _text.push_back(',');
    written = true;
  };
  auto next_added = added.begin();
  for (std::size_t index = first; index < end; ++index) {
    // Copied, not referenced: writing a nested object pushes onto _members, which may reallocate
    // it.
    const Member member = _members[index];
    // With own members "a" and "c" and an added "b", "a" is written first, then "b" goes out just
    // before "c". This works only if `added` is sorted too.
    for (; next_added != added.end() && next_added->name < member.name; ++next_added) {
      separate();
      write_name(next_added->name);
      _text.append(next_added->text);
    }
    separate();
    write_name(member.name);
    write(member.value);
    _members.resize(end);
  }
  // Added names that sort after the last own member, or all of them when the object is empty.
  for (; next_added != added.end(); ++next_added) {
    separate();
    write_name(next_added->name);
    _text.append(next_added->text);
  }
  _text.push_back('}');
  _members.resize(first);
}

void SpillTextWriter::sort_members(std::size_t first) {
  // Taken only after the members are pushed, as a push could invalidate it. Input already in order
  // costs one pass and no sort.
  const auto begin = _members.begin() + static_cast<std::ptrdiff_t>(first);
  const auto by_name = [](const Member& one, const Member& other) { return one.name < other.name; };
  if (!std::is_sorted(begin, _members.end(), by_name)) std::sort(begin, _members.end(), by_name);
  // Sorting puts equal names side by side, so comparing neighbours finds every duplicate. The
  // first test covers an empty object, where member + 1 would step past the end.
  for (auto member = begin; member != _members.end() && member + 1 != _members.end(); ++member)
    if (!SpillTextRules::distinct_names(member->name, (member + 1)->name))
      throw SpillTextDeclined();
}

}  // namespace NEBU
