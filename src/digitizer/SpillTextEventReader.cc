/*
 * Reads a spill's root object in one pass: it gathers the member names, digitizes the hits of
 * "mc_events" as they are met, and at the end turns the names into the order for writing the line.
 * For each event, digitize_hits fills the shared digit room and digitize_event assembles it into
 * text added to the recon_events string. A refusal anywhere throws and leaves that text
 * part-written. The counts and flags are not reset by read, so an instance serves one spill.
 */
#include "digitizer/SpillTextEventReader.hh"

#include <algorithm>
#include <utility>

#include "digitizer/CompactKLDigitRecords.hh"
#include "digitizer/SimdKLHitMembers.hh"
#include "digitizer/SimdMemberName.hh"
#include "digitizer/SpillTextDeclined.hh"
#include "digitizer/SpillTextRules.hh"

namespace NEBU {

namespace {

[[noreturn]] void decline() { throw SpillTextDeclined(); }

simdjson::ondemand::field member_or_decline(
    simdjson::simdjson_result<simdjson::ondemand::field> found) {
  simdjson::ondemand::field member;
  if (std::move(found).get(member)) decline();
  return member;
}

}  // namespace

SpillTextEventReader::SpillTextEventReader(const KLDigitizerCore& core, KLSpillConstants& constants,
                                           Rooms rooms, std::string& recon_events)
    : _core(core),
      _constants(constants),
      _rooms(rooms),
      _recon_events(recon_events),
      _sink(recon_events) {}

void SpillTextEventReader::read(simdjson::ondemand::object spill) {
  std::vector<Name> names;
  bool events = false;
  for (auto found : spill) {
    simdjson::ondemand::field member = member_or_decline(found);
    const std::string_view name = SimdMemberName::of(member);
    if (!SpillTextRules::member_accepted(name)) decline();
    names.push_back(Name{name, names.size()});
    if (name == "daq_event_type") _daq_event_type = true;
    if (name != "mc_events") continue;
    // Declined here, before a second "mc_events" clears the text of the first and adds to its
    // counts; sort_names would find the duplicate only after that.
    if (events) decline();
    events = true;
    read_events(member.value());
  }
  if (!events) decline();
  sort_names(names);
}

void SpillTextEventReader::read_events(simdjson::ondemand::value events) {
  simdjson::ondemand::array array;
  if (events.get_array().get(array)) decline();
  _recon_events.clear();
  _recon_events.push_back('[');
  for (auto found : array) {
    simdjson::ondemand::value event;
    if (found.get(event)) decline();
    digitize_event(event);
  }
  _recon_events.push_back(']');
}

void SpillTextEventReader::digitize_event(simdjson::ondemand::value event) {
  _rooms.digits.clear();
  // A null event, like one without "kl_hits", has no digits to read but still gets its entry
  // below, so that entry i of the text belongs to event i.
  bool null = false;
  if (event.is_null().get(null)) decline();
  if (!null) {
    simdjson::ondemand::object object;
    if (event.get_object().get(object)) decline();
    bool hits = false;
    for (auto found : object) {
      simdjson::ondemand::field member = member_or_decline(found);
      if (SimdMemberName::of(member) != "kl_hits") continue;
      if (hits) decline();
      hits = true;
      digitize_hits(member.value());
    }
  }
  CompactKLDigitRecords records(_rooms.digits);
  if (_events) _recon_events.push_back(',');
  _recon_events.append("{\"kl_event\":{\"kl_digits\":{\"kl\":[");
  _sink.begin_event();
  _core.assemble(_events, records, _constants, _rooms.work, _sink);
  _recon_events.append("]}}}");
  ++_events;
}

void SpillTextEventReader::digitize_hits(simdjson::ondemand::value hits) {
  simdjson::ondemand::array array;
  if (hits.get_array().get(array)) decline();
  // The flag is set from within the core's digitizing of a hit, not by this loop, so an empty
  // array leaves it false.
  const auto mark = [this] { _marked = true; };
  int hit_index = 0;
  for (auto found : array) {
    simdjson::ondemand::value hit;
    if (found.get(hit)) decline();
    const KLDigitizerCore::HitSignal signal =
        _core.digitize_hit(SimdKLHitMembers(hit), _constants, mark);
    // Two digits a hit, in this order: hit 3 fills entries 6 and 7 of the room.
    _rooms.digits.push_back(KLDigitizerCore::pmt_digit(signal, 0, hit_index));
    _rooms.digits.push_back(KLDigitizerCore::pmt_digit(signal, 1, hit_index));
    ++hit_index;
  }
  _kl_hits += static_cast<std::size_t>(hit_index);
}

// Leaves in _order, name by name in sorted order, the place each had in the text: "b", "a", "c"
// give 1, 0, 2. Sorting puts equal names side by side, so comparing neighbours is enough to find a
// duplicate.
void SpillTextEventReader::sort_names(std::vector<Name>& names) {
  const auto by_name = [](const Name& one, const Name& other) { return one.name < other.name; };
  if (!std::is_sorted(names.begin(), names.end(), by_name)) {
    // The limit holds for unsorted names only: 65 of them are declined, while 65 that come sorted
    // pass.
    if (names.size() > SpillTextRules::kLargestUnsortedObject) decline();
    std::sort(names.begin(), names.end(), by_name);
  }
  for (auto name = names.begin(); name != names.end() && name + 1 != names.end(); ++name)
    if (!SpillTextRules::distinct_names(name->name, (name + 1)->name)) decline();
  _order.clear();
  for (const Name& name : names) _order.push_back(name.position);
}

}  // namespace NEBU
