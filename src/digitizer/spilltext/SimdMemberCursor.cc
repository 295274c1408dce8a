/*
 * Walks an object's members over simdjson's forward-only iterator, with _position and _taken
 * telling where it stands. The iterator advances only at the next step, so the caller can read the
 * taken value in between.
 */
#include "digitizer/spilltext/SimdMemberCursor.hh"

#include "digitizer/spilltext/SpillTextDeclined.hh"

namespace NEBU {

SimdMemberCursor::SimdMemberCursor(simdjson::ondemand::object& object) : _object(object) {
  if (_object.begin().get(_iterator) || _object.end().get(_end)) throw SpillTextDeclined();
}

bool SimdMemberCursor::step() {
  if (_taken) {
    pass_string();
    ++_iterator;
    ++_position;
    _taken = false;
  }
  if (_iterator == _end) return false;
  if ((*_iterator).get(_member)) throw SpillTextDeclined();
  _taken = true;
  return true;
}

void SimdMemberCursor::seek(std::size_t position) {
  if (position < _position) restart();
  // With member 2 taken, seek(2) moves nothing, seek(4) steps twice, and seek(1) restarts and
  // steps twice. Running out of members declines.
  while (!(_taken && _position == position))
    if (!step()) throw SpillTextDeclined();
}

void SimdMemberCursor::finish() {
  while (step()) {
  }
}

void SimdMemberCursor::pass_string() {
  simdjson::ondemand::value& value = _member.value();
  simdjson::ondemand::json_type type;
  simdjson::ondemand::raw_json_string passed;
  if (value.type().get(type)) throw SpillTextDeclined();
  if (type == simdjson::ondemand::json_type::string && value.get_raw_json_string().get(passed))
    throw SpillTextDeclined();
}

void SimdMemberCursor::restart() {
  bool members = false;
  if (_object.reset().get(members) || _object.begin().get(_iterator)) throw SpillTextDeclined();
  _position = 0;
  _taken = false;
}

}  // namespace NEBU
