/*
 * Collects one hit's members as they are handed over and gives them back as plain numbers. The
 * take functions do not throw on a wrong type; they record what came and whether it fits. Failure
 * waits for require_members and the getters, which throw SpillTextDeclined, so a mistyped number
 * that is not asked for declines nothing.
 */
#include "digitizer/spilltext/SimdKLHitMembers.hh"

#include <cmath>
#include <cstdint>
#include <limits>

#include "digitizer/spilltext/SpillTextDeclined.hh"

namespace NEBU {

namespace {

using simdjson::ondemand::number_type;

[[noreturn]] void decline() { throw SpillTextDeclined(); }

// A number as the module's documents read it: an integer of either sign or
// a real.
double as_double(const SimdNumber& number) {
  switch (number.type()) {
    case number_type::signed_integer:
      return static_cast<double>(number.signed_integer());
    case number_type::unsigned_integer:
      return static_cast<double>(number.unsigned_integer());
    case number_type::floating_point_number:
      break;
  }
  return number.real();
}

constexpr auto kLowest = std::numeric_limits<int>::min();
constexpr auto kHighest = std::numeric_limits<int>::max();

bool as_int(std::int64_t integer, int& read) {
  if (integer < kLowest || integer > kHighest) return false;
  read = static_cast<int>(integer);
  return true;
}

bool as_int(const SimdNumber& number, int& read) {
  switch (number.type()) {
    case number_type::signed_integer:
      return as_int(number.signed_integer(), read);
    case number_type::floating_point_number: {
      const double real = number.real();
      double whole = 0.0;
      // The negated test also refuses NaN, and the range comes first because casting a double
      // beyond int is undefined. 12.0 is read as 12; 12.5 leaves 0.5 and is refused.
      if (!(real >= kLowest && real <= kHighest) || std::modf(real, &whole) != 0.0) return false;
      read = static_cast<int>(real);
      return true;
    }
    // The parser gives this type only to integers above the signed 64-bit range, so none fits an
    // int.
    case number_type::unsigned_integer:
      break;
  }
  return false;
}

}  // namespace

void SimdKLHitMembers::take(Number& member, const SimdNumber* value) {
  // A null pointer marks the member present but not a number; an earlier value stays, unreadable
  // while number is false.
  member.present = true;
  member.number = value != nullptr;
  if (value) member.value = as_double(*value);
}

void SimdKLHitMembers::take_cell(const SimdNumber* cell) {
  _cell_is_int = cell && as_int(*cell, _cell);
}

void SimdKLHitMembers::take_cell(std::int64_t cell) { _cell_is_int = as_int(cell, _cell); }

void SimdKLHitMembers::take_energy(const SimdNumber* energy) { take(_energy, energy); }

void SimdKLHitMembers::take_position_axis(int axis, const SimdNumber* value) {
  take(_axes[axis], value);
}

void SimdKLHitMembers::take_time(const SimdNumber* time) { take(_time, time); }

double SimdKLHitMembers::number_or_decline(const Number& member) {
  if (!member.number) decline();
  return member.value;
}

// Tests presence only, and leaves out the position, which position() checks itself.
void SimdKLHitMembers::require_members() const {
  if (!(_has_channel_id && _has_momentum && _time.present && _energy.present)) decline();
}

double SimdKLHitMembers::energy() const { return number_or_decline(_energy); }

int SimdKLHitMembers::cell() const {
  if (!_cell_is_int) decline();
  return _cell;
}

double SimdKLHitMembers::time() const { return number_or_decline(_time); }

CLHEP::Hep3Vector SimdKLHitMembers::position() const {
  if (!_has_position) decline();
  return CLHEP::Hep3Vector(number_or_decline(_axes[0]), number_or_decline(_axes[1]),
                           number_or_decline(_axes[2]));
}

}  // namespace NEBU
