/*
 * Digits are written as text while the hits come in, so no list of events is kept, only where each
 * entry starts. An event's `hit` calls come first and its `event` call closes it. `end` must
 * follow the last event before `entry` is asked for the last one.
 */
#include "digitizer/spilltext/SpillTextEvents.hh"

#include "digitizer/model/CompactKLDigitRecords.hh"

namespace NEBU {

SpillTextEvents::SpillTextEvents(const KLDigitizerCore& core, KLSpillConstants& constants,
                                 Rooms rooms, SpillTextBuffer& recon_events)
    : _core(core),
      _constants(constants),
      _rooms(rooms),
      _recon_events(recon_events),
      _sink(recon_events) {
  _recon_events.truncate(0);
  _recon_events.push_back('[');
  _rooms.digits.clear();
  _rooms.entries.clear();
}

std::string_view SpillTextEvents::entry(std::size_t event) const {
  // With starts at 1 and 50, entry 0 is bytes 1 to 48, the comma at 49 left out.
  const std::size_t begin = _rooms.entries[event];
  // Entries are separated by one comma; the last is followed by the "]".
  const std::size_t end =
      event + 1 < _rooms.entries.size() ? _rooms.entries[event + 1] - 1 : _recon_events.size() - 1;
  return recon_events().substr(begin, end - begin);
}

void SpillTextEvents::hit(const SimdKLHitMembers& hit) {
  const KLDigitizerCore::HitSignal signal =
      _core.digitize_hit(hit, _constants, [this] { _marked = true; });
  // Both digits of a hit carry its index within the event, counted from 0.
  _rooms.digits.push_back(KLDigitizerCore::pmt_digit(signal, 0, _hits_in_event));
  _rooms.digits.push_back(KLDigitizerCore::pmt_digit(signal, 1, _hits_in_event));
  ++_hits_in_event;
  ++_kl_hits;
}

void SpillTextEvents::event() {
  CompactKLDigitRecords records(_rooms.digits);
  // The comma goes in before the start is noted, which keeps it out of the entry.
  if (_events) _recon_events.push_back(',');
  _rooms.entries.push_back(_recon_events.size());
  _recon_events.append(std::string_view("{\"kl_event\":{\"kl_digits\":{\"kl\":["));
  _sink.begin_event();
  _core.assemble(_events, records, _constants, _rooms.work, _sink);
  _recon_events.append(std::string_view("]}}}"));
  ++_events;
  _hits_in_event = 0;
  _rooms.digits.clear();
}

}  // namespace NEBU
