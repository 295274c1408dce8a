// The extension _nebu of the framework package: reading JsonCpp capsules,
// seeding the random engine, and the object proxy type.
#include "framework/python/PythonHeaders.hh"

#include <exception>
#include <memory>
#include <string>

#include <CLHEP/Random/RandGauss.h>
#include <CLHEP/Random/Random.h>
#include <json/json.h>

#include "framework/library/root/NativeText.hh"
#include "framework/library/root/ObjectProxy.hh"

namespace {

const char* const kCapsuleName = "JsonCpp";

// Owns one reference until it is released to a caller that takes it over.
class Reference {
 public:
  explicit Reference(PyObject* object) : _object(object) {}
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;
  ~Reference() { Py_XDECREF(_object); }

  PyObject* get() const { return _object; }
  PyObject* release() {
    PyObject* object = _object;
    _object = nullptr;
    return object;
  }

 private:
  PyObject* _object;
};

std::string compact_text(const Json::Value& document) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  // Keeps non-finite reals readable by Python's json module.
  builder["useSpecialFloats"] = true;
  return Json::writeString(builder, document);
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
  Reference reference(reinterpret_cast<PyObject*>(type));
  Py_INCREF(reference.get());
  // PyModule_AddObject takes the reference over only when it succeeds.
  if (PyModule_AddObject(module, "ObjectProxy", reference.get()) < 0) return false;
  reference.release();
  return true;
}

}  // namespace

#if PY_MAJOR_VERSION >= 3

namespace {

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "_nebu", kDoc, -1, methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__nebu() {
  Reference module(PyModule_Create(&module_definition));
  if (!module.get() || !add_proxy_type(module.get())) return nullptr;
  return module.release();
}

#else

PyMODINIT_FUNC init_nebu() {
  PyObject* module = Py_InitModule3("_nebu", methods, kDoc);
  if (module) add_proxy_type(module);
}

#endif
