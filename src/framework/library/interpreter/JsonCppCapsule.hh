#ifndef NEBU_FRAMEWORK_LIBRARY_INTERPRETER_JSONCPPCAPSULE_HH
#define NEBU_FRAMEWORK_LIBRARY_INTERPRETER_JSONCPPCAPSULE_HH

namespace NEBU {

// The name of the Python capsules that carry a Json::Value document between
// the framework's extensions: the ones a map module's process returns, and
// the ones the framework package reads.
inline constexpr char kJsonCppCapsuleName[] = "JsonCpp";

}  // namespace NEBU

#endif
