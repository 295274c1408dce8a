// One interpreter for a whole test program, started before the first test and
// finished after the last, with the object proxy type in __main__ as
// ObjectProxy, and the small helpers the tests share.
#include "tests/framework/python/EmbeddedPython.hh"

#include <gtest/gtest.h>

#include "framework/library/interpreter/PyReference.hh"
#include "framework/library/interpreter/PythonCompat.hh"
#include "framework/library/root/ObjectProxy.hh"

// The interpreter keeps memory of its own past Py_Finalize; leaks of the
// framework's objects are still reported.
// The sanitizer runtime looks this name up.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" const char* __lsan_default_suppressions() { return "leak:libpython\n"; }

namespace NEBU {
namespace testing {

namespace {

class EmbeddedPython : public ::testing::Environment {
 public:
  void SetUp() override {
    Py_Initialize();
    // The proxy type, as the framework package would give it.
    PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
    PyDict_SetItemString(globals, "ObjectProxy", reinterpret_cast<PyObject*>(ObjectProxy::type()));
  }
  void TearDown() override { Py_Finalize(); }
};

::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new EmbeddedPython);

std::string text_of(PyObject* object) {
  if (!object) return std::string();
  const PyReference text(PyObject_Str(object));
  const char* chars = text ? PythonCompat::str_chars(text.get()) : nullptr;
  return chars ? chars : std::string();
}

}  // namespace

PyObject* evaluate(const std::string& statements, const std::string& expression) {
  PyObject* main = PyImport_AddModule("__main__");
  if (!main) return nullptr;
  PyObject* globals = PyModule_GetDict(main);
  const PyReference done(PyRun_String(statements.c_str(), Py_file_input, globals, globals));
  PyObject* value =
      done ? PyRun_String(expression.c_str(), Py_eval_input, globals, globals) : nullptr;
  if (!value) PyErr_Print();
  return value;
}

const Json::Value* capsule_document(PyObject* capsule) {
  if (!capsule || !PyCapsule_IsValid(capsule, "JsonCpp")) return nullptr;
  return static_cast<const Json::Value*>(PyCapsule_GetPointer(capsule, "JsonCpp"));
}

std::string take_python_error() {
  if (!PyErr_Occurred()) return std::string();
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  const PyReference type_holder(type), value_holder(value), traceback_holder(traceback);
  const PyReference name(PyObject_GetAttrString(type, "__name__"));
  return text_of(name.get()) + ": " + text_of(value);
}

}  // namespace testing
}  // namespace NEBU
