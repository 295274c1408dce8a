#ifndef NEBU_TESTS_FRAMEWORK_PYTHON_EMBEDDEDPYTHON_HH
#define NEBU_TESTS_FRAMEWORK_PYTHON_EMBEDDEDPYTHON_HH

#include "framework/library/interpreter/PythonHeaders.hh"

#include <string>

#include <json/json.h>

namespace NEBU {
namespace testing {

// Runs Python source in __main__ (where ObjectProxy is the proxy type) and gives back the value of
// one of its expressions as a new reference; null (with the Python error printed) when anything
// fails.
PyObject* evaluate(const std::string& statements, const std::string& expression);

// The document a JsonCpp capsule owns; null when it is none.
const Json::Value* capsule_document(PyObject* capsule);

// The Python error pending now, as "Type: message", cleared; empty when none.
std::string take_python_error();

}  // namespace testing
}  // namespace NEBU

#endif
