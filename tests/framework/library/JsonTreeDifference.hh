#ifndef NEBU_TESTS_FRAMEWORK_LIBRARY_JSONTREEDIFFERENCE_HH
#define NEBU_TESTS_FRAMEWORK_LIBRARY_JSONTREEDIFFERENCE_HH

#include <string>

#include <json/json.h>

namespace NEBU {

// Where two documents first differ, stricter than Json::Value's ==: the value
// type of every node (an intValue 1 is not a uintValue 1 nor a realValue 1.0),
// reals bit for bit (-0.0 is not 0.0, a NaN matches only the same NaN), every
// byte of every string and key, the key set of every object, then Json::Value's
// own == (for documents without a NaN) and the compact writer's bytes. Empty when they are the same
// document.
std::string json_tree_difference(const Json::Value& expected, const Json::Value& actual);

}  // namespace NEBU

#endif
