/*
 * Picks out of a parsed hit record the members that digitizing needs, by comparing each key in one
 * walk, and turns the position into a vector. The pointers refer into the hit's own document, so
 * the hit must outlive them unchanged.
 */
#include "digitizer/KLHitMembers.hh"

#include <cstring>

#include "digitizer/JsonMember.hh"
#include "framework/library/JsonWrapper.hh"

namespace NEBU {

namespace {

// Comparing the lengths first keeps memcmp inside the key, whose extent is given by `end`.
bool is_name(const char* name, const char* end, const char* wanted, std::size_t length) {
  return static_cast<std::size_t>(end - name) == length && std::memcmp(name, wanted, length) == 0;
}

}  // namespace

KLHitMembers KLHitMembers::of(const Json::Value& hit) {
  KLHitMembers members;
  if (!hit.isObject()) {
    // Called only for the failure it raises on a wrong type; a null hit passes and gets no
    // members.
    find_member(hit, "channel_id");
    return members;
  }
  for (Json::Value::const_iterator member = hit.begin(); member != hit.end(); ++member) {
    const char* end = nullptr;
    const char* name = member.memberName(&end);
    if (is_name(name, end, "channel_id", 10))
      members.channel_id = &*member;
    else if (is_name(name, end, "momentum", 8))
      members.momentum = &*member;
    else if (is_name(name, end, "time", 4))
      members.time = &*member;
    else if (is_name(name, end, "energy_deposited", 16))
      members.energy_deposited = &*member;
    else if (is_name(name, end, "position", 8))
      members.position = &*member;
  }
  return members;
}

CLHEP::Hep3Vector KLHitMembers::position_vector() const {
  // Three members with x, y and z all found leave no room for any other; the letters index the
  // array as 0, 1 and 2.
  if (position && position->isObject() && position->size() == 3) {
    const Json::Value* components[3] = {nullptr, nullptr, nullptr};
    for (Json::Value::const_iterator member = position->begin(); member != position->end();
         ++member) {
      const char* end = nullptr;
      const char* name = member.memberName(&end);
      if (end - name == 1 && *name >= 'x' && *name <= 'z') components[*name - 'x'] = &*member;
    }
    if (components[0] && components[1] && components[2] && components[0]->isNumeric() &&
        components[1]->isNumeric() && components[2]->isNumeric())
      return CLHEP::Hep3Vector(components[0]->asDouble(), components[1]->asDouble(),
                               components[2]->asDouble());
  }
  return JsonWrapper::JsonToThreeVector(position ? *position : Json::Value::nullSingleton());
}

}  // namespace NEBU
