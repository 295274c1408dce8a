// The extension _nebu of the framework package: reading JsonCpp capsules,
// seeding the random engine, and the object proxy type.
#include "framework/python/PythonHeaders.hh"

#include <exception>
#include <memory>
#include <string>

#include <CLHEP/Random/RandGauss.h>
#include <CLHEP/Random/Random.h>
#include <json/json.h>

#include "framework/library/CompactJsonWriter.hh"
#include "framework/library/root/NativeText.hh"
#include "framework/library/root/ObjectProxy.hh"
#include "framework/python/PyReference.hh"
#include "framework/python/PythonCompat.hh"

namespace {

const char* const kCapsuleName = "JsonCpp";

// jsoncpp's compact text with its special floats, which keeps non-finite
// reals readable by Python's json module; comments are left out.
std::string compact_text(const Json::Value& document) {
  return NEBU::CompactJsonWriter::text(document);
}

PyObject* to_json_text(PyObject*, PyObject* capsule) {
  if (!PyCapsule_IsValid(capsule, kCapsuleName)) {
    PyErr_SetString(PyExc_TypeError, "to_json_text needs a JsonCpp capsule");
    return nullptr;
  }
  const auto* document =
      static_cast<const Json::Value*>(PyCapsule_GetPointer(capsule, kCapsuleName));
  try {
    return NEBU::native_text(compact_text(*document));
  } catch (const std::exception& exc) {
    PyErr_SetString(PyExc_RuntimeError, exc.what());
    return nullptr;
  }
}

PyObject* set_random_seed(PyObject*, PyObject* args) {
  long seed = 0;
  if (!PyArg_ParseTuple(args, "l:set_random_seed", &seed)) return nullptr;
  CLHEP::HepRandom::setTheSeed(seed);
  // Without this the next Gaussian draw would be one cached from before.
  CLHEP::RandGauss::setFlag(false);
  Py_RETURN_NONE;
}

PyMethodDef methods[] = {
    {"to_json_text", to_json_text, METH_O,
     "to_json_text(capsule) -> the compact JSON text of a JsonCpp capsule's document."},
    {"set_random_seed", set_random_seed, METH_VARARGS,
     "set_random_seed(seed): seeds the process-wide random engine, so that the same seed gives\n"
     "the same draws."},
    {nullptr, nullptr, 0, nullptr}};

const char* const kDoc = "The framework's native helpers; import them from nebu.";

bool add_proxy_type(PyObject* module) {
  PyTypeObject* type = NEBU::ObjectProxy::type();
  if (!type) return false;
  NEBU::PyReference reference(reinterpret_cast<PyObject*>(type));
  Py_INCREF(reference.get());
  // PyModule_AddObject takes the reference over only when it succeeds.
  if (PyModule_AddObject(module, "ObjectProxy", reference.get()) < 0) return false;
  reference.release();
  return true;
}

}  // namespace

NEBU_PYTHON_MODULE_INIT(_nebu) {
  // Python 3 keeps a pointer to the definition for the module's whole life.
  static NEBU::PythonCompat::ModuleDefinition definition;
  PyObject* module = definition.create("_nebu", methods, kDoc);
#ifdef NEBU_PYTHON3
  NEBU::PyReference owned(module);
  if (!module || !add_proxy_type(module)) return nullptr;
  return owned.release();
#else
  if (module) add_proxy_type(module);
#endif
}
