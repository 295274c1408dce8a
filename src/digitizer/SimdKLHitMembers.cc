#include "digitizer/SimdKLHitMembers.hh"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "digitizer/SpillTextDeclined.hh"

namespace NEBU {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

[[noreturn]] void decline() { throw SpillTextDeclined(); }

element_type type_of(element value) { return value.type(); }

// The document's integer test: an integer, or a real with an integral value,
// in the int range.
bool as_int(element value, int& read) {
  constexpr auto kLowest = std::numeric_limits<int>::min();
  constexpr auto kHighest = std::numeric_limits<int>::max();
  switch (type_of(value)) {
    case element_type::INT64: {
      const std::int64_t integer = value.get_int64().value_unsafe();
      if (integer < kLowest || integer > kHighest) return false;
      read = static_cast<int>(integer);
      return true;
    }
    case element_type::DOUBLE: {
      const double real = value.get_double().value_unsafe();
      double whole = 0.0;
      if (!(real >= kLowest && real <= kHighest) || std::modf(real, &whole) != 0.0) return false;
      read = static_cast<int>(real);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

SimdKLHitMembers::SimdKLHitMembers(element hit) {
  simdjson::dom::object object;
  if (hit.get_object().get(object)) decline();
  for (const simdjson::dom::key_value_pair member : object) {
    const std::string_view name = member.key;
    Member* found = nullptr;
    if (name == "channel_id")
      found = &_channel_id;
    else if (name == "momentum")
      found = &_momentum;
    else if (name == "time")
      found = &_time;
    else if (name == "energy_deposited")
      found = &_energy_deposited;
    else if (name == "position")
      found = &_position;
    if (!found) continue;
    found->value = member.value;
    found->present = true;
  }
}

void SimdKLHitMembers::require_members() const {
  if (!(_channel_id.present && _momentum.present && _time.present && _energy_deposited.present))
    decline();
}

bool SimdKLHitMembers::number(element value, double& read) {
  switch (type_of(value)) {
    case element_type::INT64:
      read = static_cast<double>(value.get_int64().value_unsafe());
      return true;
    case element_type::UINT64:
      read = static_cast<double>(value.get_uint64().value_unsafe());
      return true;
    case element_type::DOUBLE:
      read = value.get_double().value_unsafe();
      return true;
    default:
      return false;
  }
}

double SimdKLHitMembers::number_or_decline(const Member& member) {
  double read = 0.0;
  if (!member.present || !number(member.value, read)) decline();
  return read;
}

double SimdKLHitMembers::energy() const { return number_or_decline(_energy_deposited); }

int SimdKLHitMembers::cell() const {
  simdjson::dom::object channel_id;
  if (_channel_id.value.get_object().get(channel_id)) decline();
  bool found = false;
  element cell;
  for (const simdjson::dom::key_value_pair member : channel_id)
    if (member.key == "cell") {
      cell = member.value;
      found = true;
    }
  int read = 0;
  if (!found || !as_int(cell, read)) decline();
  return read;
}

double SimdKLHitMembers::time() const { return number_or_decline(_time); }

CLHEP::Hep3Vector SimdKLHitMembers::position() const {
  simdjson::dom::object position;
  if (!_position.present || _position.value.get_object().get(position)) decline();
  Member components[3];
  for (const simdjson::dom::key_value_pair member : position) {
    const std::string_view name = member.key;
    if (name.size() == 1 && name[0] >= 'x' && name[0] <= 'z') {
      components[name[0] - 'x'].value = member.value;
      components[name[0] - 'x'].present = true;
    }
  }
  return CLHEP::Hep3Vector(number_or_decline(components[0]), number_or_decline(components[1]),
                           number_or_decline(components[2]));
}

}  // namespace NEBU
