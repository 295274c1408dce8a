/*
 * Finds the members of one hit record in a single walk and converts them on demand. The
 * constructor keeps only pointers into the record, so the hit and its place must outlive the
 * object. The caller checks presence with require_members before energy, cell or time, which
 * dereference their pointers unchecked, while position copes with its own missing member. Type
 * errors are reported through the place, absent members by require.
 */
#include "digitizer/module/KLHitMembers.hh"

#include <cstring>
#include <string>

#include "digitizer/model/ArdonelLocations.hh"
#include "digitizer/model/JsonExcerpt.hh"
#include "framework/library/Exception.hh"
#include "framework/library/JsonMember.hh"

namespace NEBU {

namespace {

const char* const kLocation = ArdonelLocation::kMakeKLDigits;

// Member names come as a begin and end pair, so the length is compared first, which also keeps
// memcmp inside the name. "momentum" and "position" are both 8 long, and only the bytes tell them
// apart.
bool is_name(const char* name, const char* end, const char* wanted, std::size_t length) {
  return static_cast<std::size_t>(end - name) == length && std::memcmp(name, wanted, length) == 0;
}

void require(const Json::Value* member, const char* name) {
  if (!member)
    throw Exception(Exception::recoverable, "No " + std::string(name) + " in hit", kLocation);
}

// The numeric "x", "y" and "z" of `position` in one walk; false when it is no
// object or one of them is missing or not a number.
bool read_components(const Json::Value* position, double components[3]) {
  // On false, `components` may be partly written: with "y" missing, x is already stored. Callers
  // must not use the values then.
  if (!position || !position->isObject()) return false;
  const Json::Value* found[3] = {nullptr, nullptr, nullptr};
  for (Json::Value::const_iterator member = position->begin(); member != position->end();
       ++member) {
    const char* end = nullptr;
    const char* name = member.memberName(&end);
    // The length test comes before the character is read, as a key may be empty. The letter gives
    // the slot: 'y' - 'x' is 1.
    if (end - name == 1 && *name >= 'x' && *name <= 'z') found[*name - 'x'] = &*member;
  }
  for (int axis = 0; axis < 3; ++axis) {
    if (!found[axis] || !found[axis]->isNumeric()) return false;
    components[axis] = found[axis]->asDouble();
  }
  return true;
}

}  // namespace

KLHitMembers::KLHitMembers(const Json::Value& hit, const KLHitPlace& place) : _place(place) {
  if (!hit.isObject()) {
    if (!hit.isNull()) _place.fail_not_an_object(hit);
    // All pointers stay null for a null hit, so require_members then reports "No channel_id in
    // hit".
    return;
  }
  for (Json::Value::const_iterator member = hit.begin(); member != hit.end(); ++member) {
    const char* end = nullptr;
    const char* name = member.memberName(&end);
    if (is_name(name, end, "channel_id", 10))
      _channel_id = &*member;
    else if (is_name(name, end, "momentum", 8))
      _momentum = &*member;
    else if (is_name(name, end, "time", 4))
      _time = &*member;
    else if (is_name(name, end, "energy_deposited", 16))
      _energy_deposited = &*member;
    else if (is_name(name, end, "position", 8))
      _position = &*member;
  }
}

void KLHitMembers::require_members() const {
  require(_channel_id, "channel_id");
  require(_momentum, "momentum");
  require(_time, "time");
  require(_energy_deposited, "energy_deposited");
}

double KLHitMembers::energy() const {
  if (!_energy_deposited->isNumeric())
    _place.fail_member("\"energy_deposited\" is " + json_excerpt(*_energy_deposited) +
                       ", not a number");
  return _energy_deposited->asDouble();
}

int KLHitMembers::cell() const {
  if (!_channel_id->isObject())
    _place.fail_member("\"channel_id\" is " + json_excerpt(*_channel_id) + ", not an object");
  const Json::Value* cell = find_member(*_channel_id, "cell");
  if (!cell) _place.fail_member("\"channel_id\" has no \"cell\"");
  // isInt takes exactly the integers and the integral reals of the int range.
  if (!cell->isInt())
    _place.fail_member("\"cell\" of \"channel_id\" is " + json_excerpt(*cell) + ", not an integer");
  // A cell of 3.0 gives 3 here; 3.5 and 3000000000, which is beyond the int range, have failed
  // above.
  return cell->asInt();
}

double KLHitMembers::time() const {
  if (!_time->isNumeric())
    _place.fail_member("\"time\" is " + json_excerpt(*_time) + ", not a number");
  return _time->asDouble();
}

CLHEP::Hep3Vector KLHitMembers::position() const {
  double components[3];
  if (!read_components(_position, components))
    _place.fail_member("\"position\" is " +
                       json_excerpt(_position ? *_position : Json::Value::nullSingleton()) +
                       ", not an object with numeric \"x\", \"y\" and \"z\"");
  return CLHEP::Hep3Vector(components[0], components[1], components[2]);
}

}  // namespace NEBU
