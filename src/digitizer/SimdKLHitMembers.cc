/*
 * Reads one hit straight from the on-demand parse, in one forward pass made by the constructor,
 * and keeps plain numbers and presence flags so that the accessors never go back to the parser. A
 * member it reads that has an unusable type, repeats or does not parse ends in decline(), which
 * throws SpillTextDeclined; only a time of another type is let through. require_members() has to
 * pass before the energy or the cell is relied on, since those accessors return 0 for an absent
 * member; position() and time() test for themselves.
 */
#include "digitizer/SimdKLHitMembers.hh"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include "digitizer/SimdMemberName.hh"
#include "digitizer/SimdNumber.hh"
#include "digitizer/SpillTextDeclined.hh"

namespace NEBU {

namespace {

using simdjson::ondemand::number_type;

[[noreturn]] void decline() { throw SpillTextDeclined(); }

simdjson::ondemand::object object_or_decline(simdjson::ondemand::value value) {
  simdjson::ondemand::object object;
  // get() returns an error code that is nonzero on failure, so a true condition means the value is
  // no object.
  if (value.get_object().get(object)) decline();
  return object;
}

// A number as the module's documents read it: an integer of either sign or
// a real. False for another type; a number that does not parse declines.
bool number(simdjson::ondemand::value value, double& read) {
  simdjson::ondemand::json_type type;
  if (value.type().get(type)) decline();
  if (type != simdjson::ondemand::json_type::number) return false;
  const SimdNumber parsed(value);
  switch (parsed.type()) {
    case number_type::signed_integer:
      read = static_cast<double>(parsed.signed_integer());
      return true;
    case number_type::unsigned_integer:
      read = static_cast<double>(parsed.unsigned_integer());
      return true;
    case number_type::floating_point_number:
      read = parsed.real();
      return true;
  }
  return false;
}

double number_or_decline(simdjson::ondemand::value value) {
  double read = 0.0;
  if (!number(value, read)) decline();
  return read;
}

// The document's integer test: an integer, or a real with an integral value,
// in the int range.
int int_or_decline(simdjson::ondemand::value value) {
  constexpr auto kLowest = std::numeric_limits<int>::min();
  constexpr auto kHighest = std::numeric_limits<int>::max();
  simdjson::ondemand::json_type type;
  if (value.type().get(type) || type != simdjson::ondemand::json_type::number) decline();
  const SimdNumber parsed(value);
  switch (parsed.type()) {
    case number_type::signed_integer: {
      const std::int64_t integer = parsed.signed_integer();
      if (integer < kLowest || integer > kHighest) decline();
      return static_cast<int>(integer);
    }
    case number_type::floating_point_number: {
      const double real = parsed.real();
      double whole = 0.0;
      // Negating the range test also turns away NaN, and it has to come before the cast, which is
      // undefined outside int. 2.0 passes as 2, while 2.5 leaves a fraction of 0.5 and declines.
      if (!(real >= kLowest && real <= kHighest) || std::modf(real, &whole) != 0.0) decline();
      return static_cast<int>(real);
    }
    // The parser reports an integer as unsigned only from 2^63 upwards, far above the int range.
    default:
      decline();
  }
}

}  // namespace

SimdKLHitMembers::SimdKLHitMembers(simdjson::ondemand::value hit) {
  simdjson::ondemand::object object = object_or_decline(hit);
  for (auto found : object) {
    simdjson::ondemand::field member;
    if (std::move(found).get(member)) decline();
    const std::string_view name = SimdMemberName::of(member);
    if (name == "channel_id") {
      take(_has_channel_id);
      read_channel_id(member.value());
    } else if (name == "energy_deposited") {
      take(_has_energy);
      _energy = number_or_decline(member.value());
    } else if (name == "momentum") {
      // Only its presence matters: the value is left unread and the iteration steps over it.
      take(_has_momentum);
    } else if (name == "position") {
      take(_has_position);
      read_position(member.value());
    } else if (name == "time") {
      take(_has_time);
      // A time of another type is no failure here; time() declines if it is asked for.
      _time_is_number = number(member.value(), _time);
    }
  }
}

void SimdKLHitMembers::take(bool& present) {
  if (present) decline();
  present = true;
}

void SimdKLHitMembers::read_channel_id(simdjson::ondemand::value channel_id) {
  bool has_cell = false;
  for (auto found : object_or_decline(channel_id)) {
    simdjson::ondemand::field member;
    if (std::move(found).get(member)) decline();
    if (SimdMemberName::of(member) != "cell") continue;
    take(has_cell);
    _cell = int_or_decline(member.value());
  }
  if (!has_cell) decline();
}

void SimdKLHitMembers::read_position(simdjson::ondemand::value position) {
  bool has[3] = {false, false, false};
  double components[3] = {0.0, 0.0, 0.0};
  for (auto found : object_or_decline(position)) {
    simdjson::ondemand::field member;
    if (std::move(found).get(member)) decline();
    const std::string_view name = SimdMemberName::of(member);
    // Other members are passed over; the letter gives the index, so "y" goes to component 1
    // whatever the order in the text.
    if (name.size() != 1 || name[0] < 'x' || name[0] > 'z') continue;
    const int axis = name[0] - 'x';
    take(has[axis]);
    components[axis] = number_or_decline(member.value());
  }
  if (!(has[0] && has[1] && has[2])) decline();
  _position = CLHEP::Hep3Vector(components[0], components[1], components[2]);
}

// The position is not tested here, as position() declines by itself without one.
void SimdKLHitMembers::require_members() const {
  if (!(_has_channel_id && _has_momentum && _has_time && _has_energy)) decline();
}

CLHEP::Hep3Vector SimdKLHitMembers::position() const {
  if (!_has_position) decline();
  return _position;
}

double SimdKLHitMembers::time() const {
  if (!_time_is_number) decline();
  return _time;
}

}  // namespace NEBU
