/*
 * Walks the root's members in the order of the text and stops at "mc_events", so that a
 * "daq_event_type" standing after it is not seen. `read_events` then notes whether there are
 * events and stops at the first hit. A parser error met on the way, or another type where an array
 * or object is needed, declines the spill.
 */
#include "digitizer/spilltext/SpillTextSurvey.hh"

#include <utility>

#include "digitizer/spilltext/SimdMemberName.hh"
#include "digitizer/spilltext/SpillTextDeclined.hh"
#include "digitizer/spilltext/SpillTextRules.hh"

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

SpillTextSurvey::SpillTextSurvey(simdjson::ondemand::object spill) {
  for (auto found : spill) {
    simdjson::ondemand::field member = member_or_decline(found);
    const std::string_view name = SimdMemberName::of(member);
    if (!SpillTextRules::member_accepted(name)) decline();
    if (name == "daq_event_type") _daq_event_type = true;
    if (name != "mc_events") continue;
    read_events(member.value());
    return;
  }
  decline();
}

void SpillTextSurvey::read_events(simdjson::ondemand::value events) {
  simdjson::ondemand::array array;
  bool empty = true;
  if (events.get_array().get(array) || array.is_empty().get(empty)) decline();
  // Null events count here: `[null]` has events but no hits.
  _events = !empty;
  for (auto found : array) {
    simdjson::ondemand::value event;
    bool null = false;
    if (found.get(event) || event.is_null().get(null)) decline();
    if (null) continue;
    simdjson::ondemand::object object;
    if (event.get_object().get(object)) decline();
    for (auto found_member : object) {
      simdjson::ondemand::field member = member_or_decline(found_member);
      if (SimdMemberName::of(member) != "kl_hits") continue;
      simdjson::ondemand::array hits;
      bool empty = true;
      if (member.value().get_array().get(hits) || hits.is_empty().get(empty)) decline();
      // An empty list does not end the look, since a later event may have hits.
      if (empty) continue;
      _hits = true;
      return;
    }
  }
}

}  // namespace NEBU
