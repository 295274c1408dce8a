#ifndef NEBU_FRAMEWORK_LIBRARY_JSONMEMBER_HH
#define NEBU_FRAMEWORK_LIBRARY_JSONMEMBER_HH

#include <string_view>

#include <json/json.h>

namespace NEBU {

// One look-up for both the presence and the value of a member: null when
// `object` is null or lacks it; like isMember, throws Json::LogicError when
// `object` is neither null nor an object.
inline const Json::Value* find_member(const Json::Value& object, std::string_view key) {
  return object.find(key.data(), key.data() + key.size());
}

}  // namespace NEBU

#endif
