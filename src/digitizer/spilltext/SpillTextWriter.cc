/*
 * Copies a spill's JSON into the output in one recursive pass, its members sorted by name and the
 * new digits put in. `write` goes by a value's type, while `write_member_value` uses the Place of
 * the enclosing object to pick out members that need more than copying. Hits go to `_events` as
 * they are written, and "recon_events" can be written only once `write_events` has finished.
 * `write_object` follows the text's own order while it is sorted and hands over to
 * `write_unsorted` when it is not. Nested objects share `_members` and `_moved` as stacks, each
 * cutting them back to the size it found.
 */
#include "digitizer/spilltext/SpillTextWriter.hh"

#include <algorithm>
#include <charconv>
#include <utility>

#include "digitizer/spilltext/FlatRecordText.hh"
#include "digitizer/spilltext/SimdMemberCursor.hh"
#include "digitizer/spilltext/SimdMemberName.hh"
#include "digitizer/spilltext/SimdNumber.hh"
#include "digitizer/spilltext/SpillTextDeclined.hh"
#include "digitizer/spilltext/SpillTextRules.hh"
#include "digitizer/spilltext/UsualKLHitText.hh"
#include "framework/library/CompactJsonWriter.hh"

namespace NEBU {

namespace {

using simdjson::ondemand::json_type;
using simdjson::ondemand::number_type;

[[noreturn]] void decline() { throw SpillTextDeclined(); }

// Objects that gain no members share this one empty list.
const std::vector<SpillTextWriter::AddedMember> kNothingAdded;

simdjson::ondemand::field member_or_decline(
    simdjson::simdjson_result<simdjson::ondemand::field> found) {
  simdjson::ondemand::field member;
  if (std::move(found).get(member)) decline();
  return member;
}

// The names on the way from an entry of "recon_events" to its digits.
constexpr std::string_view kDigitsPath[] = {"kl_event", "kl_digits", "kl"};
// Must match the number of names in kDigitsPath, which `digits_text` walks up to this level.
constexpr int kDigitsLevels = 3;

// The text of level `level` inside an entry's text, level 0 the entry
// itself, {"kl_event":{"kl_digits":{"kl":[...]}}}, and 3 its "kl".
std::string_view digits_text(std::string_view entry, int level) {
  // Each round drops the brace, the quoted name and the colon in front, which is the name's length
  // plus 4, and one brace behind. For "kl_event" that is 12 bytes and 1, for "kl_digits" 13 and 1,
  // for "kl" 6 and 1. This holds only because the entry is written without spaces and with a
  // single member at each level.
  for (int outer = 0; outer < level; ++outer) {
    const std::size_t prefix = kDigitsPath[outer].size() + 4;
    entry = entry.substr(prefix, entry.size() - prefix - 1);
  }
  return entry;
}

// Text the compact writer writes byte for byte: printable ASCII but the
// quote and the backslash.
bool plain(std::string_view value) {
  // The cast matters where char is signed: a byte such as 0xC3 would be negative there, but as 195
  // it fails the upper bound. An empty string counts as plain.
  return std::all_of(value.begin(), value.end(), [](char byte) {
    const auto code = static_cast<unsigned char>(byte);
    return code >= 0x20 && code < 0x80 && byte != '"' && byte != '\\';
  });
}

bool white_space(char byte) { return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r'; }

// A string as it stands in the text, its quotes included: the parser's
// token runs on to the next one, over any white space.
std::string_view quoted_text(std::string_view token) {
  while (!token.empty() && white_space(token.back())) token.remove_suffix(1);
  // The size is tested too because a lone quote would pass as its own closing quote, and the
  // caller takes 2 from the size.
  if (token.size() < 2 || token.back() != '"') decline();
  return token;
}

// The digits of an integer, appended to the spill's text or to a string.
template <typename Integer, typename Text>
void write_integer(Integer value, Text& text) {
  // The longest 64-bit integers, such as -9223372036854775808, take 20 characters, so the
  // conversion cannot run out of room and its error code is not looked at.
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text.append(digits, static_cast<std::size_t>(end - digits));
}

}  // namespace

void SpillTextWriter::write_root(simdjson::ondemand::object root,
                                 const std::vector<AddedMember>& added) {
  write_object(root, 1, Place::kRoot, added);
}

void SpillTextWriter::write(simdjson::ondemand::value value, std::size_t depth, Place place) {
  // Tested on entry for scalars as well as containers: a value at depth 900 is written, one at 901
  // declines the spill.
  if (depth > SpillTextRules::kDeepestNesting) decline();
  json_type type;
  if (value.type().get(type)) decline();
  switch (type) {
    case json_type::array: {
      simdjson::ondemand::array array;
      if (value.get_array().get(array)) decline();
      write_array(array, depth);
      return;
    }
    case json_type::object: {
      simdjson::ondemand::object object;
      if (value.get_object().get(object)) decline();
      write_object(object, depth, place, kNothingAdded);
      return;
    }
    case json_type::number:
      write_number(SimdNumber(value));
      return;
    case json_type::string:
      write_string(value);
      return;
    case json_type::boolean: {
      bool truth = false;
      if (value.get_bool().get(truth)) decline();
      _text.append(truth ? std::string_view("true") : std::string_view("false"));
      return;
    }
    case json_type::null: {
      bool null = false;
      // The parser tells the type from the first character alone, so the word itself still has to
      // be confirmed.
      if (value.is_null().get(null) || !null) decline();
      _text.append("null", 4);
      return;
    }
  }
  // A type outside the cases above declines the spill; returning would leave a member or element
  // without a value in the text.
  decline();
}

// Integers are formatted anew from their value, while a real takes its source text along, which
// `write_real` may copy.
void SpillTextWriter::write_number(const SimdNumber& number) {
  switch (number.type()) {
    case number_type::signed_integer:
      write_integer(number.signed_integer(), _text);
      return;
    case number_type::unsigned_integer:
      write_integer(number.unsigned_integer(), _text);
      return;
    case number_type::floating_point_number:
      write_real(number.real(), number.real_text());
      return;
  }
  decline();
}

void SpillTextWriter::write_string(simdjson::ondemand::value value) {
  // A string without escapes or bytes beyond ASCII is copied as it stands,
  // which is how the compact writer writes it; others are read.
  const std::string_view quoted = quoted_text(value.raw_json_token());
  if (plain(quoted.substr(1, quoted.size() - 2))) {
    // Read past, so that what follows it is checked as what follows a value.
    simdjson::ondemand::raw_json_string passed;
    if (value.get_raw_json_string().get(passed)) decline();
    _text.append(quoted);
    return;
  }
  std::string_view read;
  if (value.get_string().get(read)) decline();
  write_string(read);
}

void SpillTextWriter::write_string(std::string_view value) {
  if (plain(value)) {
    _text.push_back('"');
    _text.append(value);
    _text.push_back('"');
    return;
  }
  // `_piece` is room kept from call to call, so it is emptied first; whatever it still held would
  // be appended to the text too.
  _piece.clear();
  CompactJsonWriter::append_string(value, _piece);
  _text.append(_piece);
}

void SpillTextWriter::write_real(double value, std::string_view text) {
  if (!SpillTextRules::real_accepted(value)) decline();
  // Text already as the compact writer writes it, such as its own output,
  // is copied.
  _text.append(CompactJsonWriter::real_text(value, text, _piece));
}

void SpillTextWriter::write_name(std::string_view name) {
  write_string(name);
  _text.push_back(':');
}

void SpillTextWriter::write_name(const SimdMemberName& name) {
  // An empty `quoted()` means there is no form of the name to copy, so it is written from its
  // characters, escaped where needed.
  if (name.quoted().empty()) {
    write_name(name.name());
    return;
  }
  _text.append(name.quoted());
  _text.push_back(':');
}

// A `break` leads to the plain `write` at the end, a `return` means that the member is done. Names
// matter only in their place: "time" is handed to the hit when it stands directly in a hit, and
// merely copied elsewhere. Deeper members are reached through the Place passed on, as "cell" is
// through kChannelId.
void SpillTextWriter::write_member_value(std::string_view name, simdjson::ondemand::value value,
                                         std::size_t depth, Place place) {
  switch (place) {
    case Place::kOther:
      break;
    case Place::kRoot:
      if (name == "mc_events") {
        write_events(value, depth);
      } else if (name == "recon_events") {
        write_recon_events(value, depth);
      } else {
        break;
      }
      return;
    case Place::kEvent:
      if (name != "kl_hits") break;
      write_hits(value, depth);
      return;
    case Place::kHit:
      if (name == "channel_id") {
        // Called before the value is written and whatever its type is; a cell reaches the hit only
        // if the value is an object that has one.
        _hit.take_channel_id();
        write(value, depth, Place::kChannelId);
      } else if (name == "energy_deposited") {
        write_read_number(value, depth, [this](const SimdNumber* read) { _hit.take_energy(read); });
      } else if (name == "momentum") {
        _hit.take_momentum();
        write(value, depth);
      } else if (name == "position") {
        _hit.take_position();
        write(value, depth, Place::kPosition);
      } else if (name == "time") {
        write_read_number(value, depth, [this](const SimdNumber* read) { _hit.take_time(read); });
      } else {
        break;
      }
      return;
    case Place::kChannelId:
      if (name != "cell") break;
      write_read_number(value, depth, [this](const SimdNumber* read) { _hit.take_cell(read); });
      return;
    case Place::kPosition:
      // The axis is the letter's distance from 'x', so "y" gives 1. Other names are copied like
      // any member.
      if (name.size() != 1 || name[0] < 'x' || name[0] > 'z') break;
      write_read_number(value, depth, [this, axis = name[0] - 'x'](const SimdNumber* read) {
        _hit.take_position_axis(axis, read);
      });
      return;
    // This place and the next two lead down an entry that receives new digits: "kl_event" is
    // handled at level 1, "kl_digits" at level 2, and the value of "kl" is replaced.
    case Place::kReconEntry:
      if (name != kDigitsPath[0]) break;
      write_digits_holder(value, depth, 1);
      return;
    case Place::kKlEvent:
      if (name != kDigitsPath[1]) break;
      write_digits_holder(value, depth, 2);
      return;
    case Place::kKlDigits:
      if (name != kDigitsPath[2]) break;
      replace_digits(value, depth);
      return;
    // The same way down for an entry that has no event of its own: everything is copied, and the
    // digits in its "kl" are counted.
    case Place::kKeptEntry:
      if (name != kDigitsPath[0]) break;
      write(value, depth, Place::kKeptKlEvent);
      return;
    case Place::kKeptKlEvent:
      if (name != kDigitsPath[1]) break;
      write(value, depth, Place::kKeptKlDigits);
      return;
    case Place::kKeptKlDigits:
      if (name != kDigitsPath[2]) break;
      write_kept_digits(value, depth);
      return;
  }
  write(value, depth);
}

// Writes the value and also hands it to `take`, as a null pointer when it is not a number, so that
// a string "12" is copied but not taken as 12. The pointer leads to a local, so `take` has to copy
// what it wants to keep.
template <typename Take>
void SpillTextWriter::write_read_number(simdjson::ondemand::value value, std::size_t depth,
                                        Take&& take) {
  json_type type;
  if (value.type().get(type)) decline();
  if (type != json_type::number) {
    take(nullptr);
    write(value, depth);
    return;
  }
  const SimdNumber number(value);
  write_number(number);
  take(&number);
}

// `event` is called after an event is written, when its hits have all been handed over. It is
// called for a null event too, so that entries and events keep the same index: `[{},null]` gives
// two entries.
void SpillTextWriter::write_events(simdjson::ondemand::value events, std::size_t depth) {
  simdjson::ondemand::array array;
  if (events.get_array().get(array)) decline();
  _text.push_back('[');
  bool first = true;
  for (auto found : array) {
    simdjson::ondemand::value event;
    json_type type;
    if (found.get(event) || event.type().get(type)) decline();
    if (type != json_type::null && type != json_type::object) decline();
    if (!first) _text.push_back(',');
    first = false;
    write(event, depth + 1, Place::kEvent);
    _events.event();
  }
  // Closes the text of the digits; the end of the last entry is counted back from that bracket.
  _events.end();
  _events_written = true;
  _text.push_back(']');
}

// Merges the new entries into earlier ones by index. With 3 events and 2 earlier entries, entries
// 0 and 1 receive their event's digits and entry 2 is appended; with 2 events and 3 entries, entry
// 2 is kept. A null is replaced by the whole new array, and any other type that is not an array
// declines the spill if there are events.
void SpillTextWriter::write_recon_events(simdjson::ondemand::value recon_events,
                                         std::size_t depth) {
  // Without events the module leaves them as they are.
  const std::size_t events = _events.digitized();
  json_type type;
  if (recon_events.type().get(type)) decline();
  bool null = false;
  if (type == json_type::null && events) {
    if (recon_events.is_null().get(null) || !null) decline();
    _text.append(_events.recon_events());
    return;
  }
  if (type != json_type::array) {
    if (events) decline();
    write(recon_events, depth);
    return;
  }
  simdjson::ondemand::array array;
  if (recon_events.get_array().get(array)) decline();
  _text.push_back('[');
  std::size_t index = 0;
  for (auto found : array) {
    simdjson::ondemand::value entry;
    if (found.get(entry)) decline();
    if (index) _text.push_back(',');
    // Entries beyond the events are kept as they are.
    if (index < events) {
      // The deeper levels read the index from here, as it is not passed down to them, so it must
      // be set before the descent.
      _entry = index;
      write_digits_holder(entry, depth + 1, 0);
    } else {
      write(entry, depth + 1, Place::kKeptEntry);
    }
    ++index;
  }
  // Goes on from the index at which the earlier entries ran out.
  for (; index < events; ++index) {
    if (index) _text.push_back(',');
    _text.append(_events.entry(index));
  }
  _text.push_back(']');
}

// Puts the digits into an earlier entry at `level`: 0 is the entry, 1 its "kl_event", 2 its
// "kl_digits". A null is replaced by the new text of that level. An object keeps its other members
// and is offered the next name as an added member, so `{"a":1}` at level 0 gains a "kl_event". If
// it already has that name, its own member wins and `write_member_value` goes down one level.
void SpillTextWriter::write_digits_holder(simdjson::ondemand::value value, std::size_t depth,
                                          int level) {
  if (depth > SpillTextRules::kDeepestNesting) decline();
  json_type type;
  if (value.type().get(type)) decline();
  const std::string_view entry = _events.entry(_entry);
  if (type == json_type::null) {
    bool null = false;
    if (value.is_null().get(null) || !null) decline();
    _text.append(digits_text(entry, level));
    return;
  }
  // What else the module cannot hold its digits in fails there.
  simdjson::ondemand::object object;
  if (type != json_type::object || value.get_object().get(object)) decline();
  static const Place kPlaces[kDigitsLevels] = {Place::kReconEntry, Place::kKlEvent,
                                               Place::kKlDigits};
  // One list for each level, because the outer object is still using its list while the inner one
  // is written.
  std::vector<AddedMember>& added = _entry_added[level];
  added.assign(1, AddedMember{kDigitsPath[level], digits_text(entry, level + 1), false});
  write_object(object, depth, kPlaces[level], added);
}

void SpillTextWriter::write_kept_digits(simdjson::ondemand::value kl, std::size_t depth) {
  json_type type;
  if (kl.type().get(type)) decline();
  simdjson::ondemand::array array;
  // Anything but an array holds no digits to count, and `write` copies it, or declines it if it
  // lies too deep.
  if (type != json_type::array || depth > SpillTextRules::kDeepestNesting) {
    write(kl, depth);
    return;
  }
  if (kl.get_array().get(array)) decline();
  _kept_digits += write_array(array, depth);
}

// The earlier digits are still read, so that errors in them can decline the spill although nothing
// of them is written.
void SpillTextWriter::replace_digits(simdjson::ondemand::value kl, std::size_t depth) {
  pass(kl, depth);
  _text.append(digits_text(_events.entry(_entry), kDigitsLevels));
}

// The parser checks a value in full only when it is read, so a value that is dropped from the
// output has to be read on purpose. Nothing is written here.
void SpillTextWriter::pass(simdjson::ondemand::value value, std::size_t depth) {
  // What the text converter takes: every value read to its end, names
  // and strings unescaped, numbers read, as the writer reads them.
  if (depth > SpillTextRules::kDeepestNesting) decline();
  json_type type;
  if (value.type().get(type)) decline();
  switch (type) {
    case json_type::array: {
      simdjson::ondemand::array array;
      if (value.get_array().get(array)) decline();
      for (auto found : array) {
        simdjson::ondemand::value element;
        if (found.get(element)) decline();
        // A digit of our own is passed over as a value left unread.
        if (!FlatRecordText::starts(element.raw_json_token().data(), _spill_end))
          pass(element, depth + 1);
      }
      return;
    }
    case json_type::object: {
      simdjson::ondemand::object object;
      if (value.get_object().get(object)) decline();
      for (auto found : object) {
        simdjson::ondemand::field member = member_or_decline(std::move(found));
        // Not used afterwards; it is built so that the name is read as `write_object` reads it.
        const SimdMemberName name(member);
        pass(member.value(), depth + 1);
      }
      return;
    }
    case json_type::number: {
      const SimdNumber number(value);
      if (number.type() == number_type::floating_point_number &&
          !SpillTextRules::real_accepted(number.real()))
        decline();
      return;
    }
    case json_type::string: {
      std::string_view read;
      if (value.get_string().get(read)) decline();
      return;
    }
    case json_type::boolean: {
      bool truth = false;
      if (value.get_bool().get(truth)) decline();
      return;
    }
    case json_type::null: {
      bool null = false;
      if (value.is_null().get(null) || !null) decline();
      return;
    }
  }
  decline();
}

// Tries the quick way for each hit and falls back on the general one. Both fill `_hit`, which is
// handed over once the hit is written, in the order of the text.
void SpillTextWriter::write_hits(simdjson::ondemand::value hits, std::size_t depth) {
  simdjson::ondemand::array array;
  if (hits.get_array().get(array)) decline();
  _text.push_back('[');
  bool first = true;
  for (auto found : array) {
    simdjson::ondemand::value hit;
    if (found.get(hit)) decline();
    if (!first) _text.push_back(',');
    first = false;
    _hit.clear();
    // A hit of the usual layout is written from its bytes, and the parser
    // passes over it as over any value left unread.
    if (!UsualKLHitText::write(hit.raw_json_token().data(), _spill_end, _text, _hit)) {
      // The quick way may have filled part of the hit before giving up. The text is not cut back
      // here, so a refused hit must have left it as it was.
      _hit.clear();
      simdjson::ondemand::object object;
      if (hit.get_object().get(object)) decline();
      write_object(object, depth + 1, Place::kHit, kNothingAdded);
    }
    _events.hit(_hit);
  }
  _text.push_back(']');
}

// Returns the number of elements, which `write_kept_digits` adds to its count.
std::size_t SpillTextWriter::write_array(simdjson::ondemand::array array, std::size_t depth) {
  _text.push_back('[');
  std::size_t size = 0;
  for (auto found : array) {
    simdjson::ondemand::value element;
    if (found.get(element)) decline();
    if (size++) _text.push_back(',');
    write(element, depth + 1);
  }
  _text.push_back(']');
  return size;
}

// Merges the object's members with `added`, which must itself be sorted by name: adding "b" to
// `{"a":1,"c":2}` writes it just before "c". The place in the text of each member written is noted
// in `_members`, in case a later member turns out to be unsorted.
void SpillTextWriter::write_object(simdjson::ondemand::object object, std::size_t depth,
                                   Place place, const std::vector<AddedMember>& added) {
  SimdMemberCursor cursor(object);
  const std::size_t first = _members.size();
  _text.push_back('{');
  // Just after the brace: while the text still ends here no member is written, which is how
  // `separate` knows to leave out the comma.
  const std::size_t start = _text.size();
  std::size_t next_added = 0;
  std::string_view previous;
  // Written as they come while they come sorted, as they do in practice.
  while (cursor.step()) {
    const SimdMemberName member_name(cursor.member());
    const std::string_view name = member_name.name();
    if (place == Place::kRoot && !SpillTextRules::member_accepted(name)) decline();
    // Earlier digits are merged with the events' once these are written.
    const bool early = place == Place::kRoot && !_events_written && name == "recon_events";
    // The first member has no predecessor to be compared with. Equal names fail the comparison
    // too, so a repeated name also goes to `write_unsorted`, which declines it.
    if ((cursor.position() && !(previous < name)) || early) {
      write_unsorted(cursor, name, Unsorted{first, start, depth, place, added});
      return;
    }
    // A member of the root's own stands for the added one of its name.
    for (; next_added < added.size() && !(name < added[next_added].name); ++next_added)
      if (added[next_added].name != name) write_added(added[next_added], start);
    separate(start);
    // Taken after the comma, so that the noted stretch can be moved without it.
    const std::size_t begin = _text.size();
    write_name(member_name);
    write_member_value(name, cursor.member().value(), depth + 1, place);
    _members.push_back(Member{name, cursor.position(), begin, _text.size(), nullptr, true});
    previous = name;
  }
  // What is left sorts after the object's last member; for an empty object that is the whole list.
  for (; next_added < added.size(); ++next_added) write_added(added[next_added], start);
  _text.push_back('}');
  _members.resize(first);
}

void SpillTextWriter::write_added(const AddedMember& member, std::size_t start) {
  separate(start);
  const std::size_t begin = _text.size();
  write_name(member.name);
  write_added_value(member);
  _members.push_back(Member{member.name, 0, begin, _text.size(), &member, true});
}

// The digits are fetched only now, because the root's list is made before any event has been
// digitized.
void SpillTextWriter::write_added_value(const AddedMember& member) {
  _text.append(member.digits ? _events.recon_events() : member.text);
}

void SpillTextWriter::separate(std::size_t start) {
  if (_text.size() != start) _text.push_back(',');
}

// Takes over at the first member out of order, whose value is still unread. For `{"b":1,"a":2}`,
// "b" is already written and "a" is only noted; after sorting, the text of "b" is set aside, "a"
// is sought and written, and "b" is copied back behind it.
void SpillTextWriter::write_unsorted(SimdMemberCursor& cursor, std::string_view name,
                                     const Unsorted& object) {
  // The members before this one are written; the names of the rest are
  // read, their values passed over. The added members are written again,
  // after the members that their text comes from.
  const std::size_t first = object.first;
  const bool root = object.place == Place::kRoot;
  _members.erase(std::remove_if(_members.begin() + static_cast<std::ptrdiff_t>(first),
                                _members.end(), [](const Member& member) { return member.added; }),
                 _members.end());
  _members.push_back(Member{name, cursor.position(), 0, 0, nullptr, false});
  while (cursor.step()) {
    const std::string_view next = SimdMemberName::of(cursor.member());
    if (root && !SpillTextRules::member_accepted(next)) decline();
    _members.push_back(Member{next, cursor.position(), 0, 0, nullptr, false});
  }
  // Counts the object's own members, 64 being the most taken; the added ones join below.
  if (cursor.position() > SpillTextRules::kLargestUnsortedObject) decline();
  for (const AddedMember& added : object.added)
    _members.push_back(Member{added.name, 0, 0, 0, &added, false});
  // Taken after the last push_back, which could move the vector and leave the iterator invalid.
  const auto begin = _members.begin() + static_cast<std::ptrdiff_t>(first);
  // Of two members of one name, an added one gives way to the root's own.
  std::sort(begin, _members.end(), [](const Member& one, const Member& other) {
    return one.name < other.name || (one.name == other.name && !one.added && other.added);
  });
  // The list holds at least the member `name`, so there is always a first one to start from. After
  // an erase the same member is compared with its new neighbour.
  for (auto member = begin; member + 1 != _members.end();) {
    if (SpillTextRules::distinct_names(member->name, (member + 1)->name)) {
      ++member;
      continue;
    }
    if (!(member + 1)->added) decline();
    _members.erase(member + 1);
  }

  // The text written goes aside and comes back in its place; every value
  // is read once.
  const std::size_t start = object.start;
  // An offset and not a pointer, as nested objects may append to `_moved` in turn and make it
  // move.
  const std::size_t moved = _moved.size();
  _moved.append(_text.data() + start, _text.size() - start);
  _text.truncate(start);
  const std::size_t end = _members.size();
  for (std::size_t index = first; index < end; ++index) {
    // A copy, because writing a nested object pushes onto `_members` and could leave a reference
    // dangling.
    const Member member = _members[index];
    separate(start);
    // Noted positions count from the whole text: with `start` at 100, a member that began at 120
    // lies 20 bytes past `moved`.
    if (member.written) {
      _text.append(_moved.data() + moved + (member.begin - start), member.end - member.begin);
    } else if (member.added) {
      write_name(member.name);
      write_added_value(*member.added);
    } else {
      // In sorted order "mc_events" comes before "recon_events", so the events are digitized by
      // the time earlier entries are merged, even if the text has them the other way round.
      cursor.seek(member.position);
      write_name(member.name);
      write_member_value(member.name, cursor.member().value(), object.depth + 1, object.place);
    }
  }
  // After the seeks the last value read need not be the object's last, so the cursor is finished
  // before the enclosing value is read on.
  cursor.finish();
  _text.push_back('}');
  _moved.resize(moved);
  _members.resize(first);
}

}  // namespace NEBU
