// The extension _nebu of the framework package: reading and summarising
// JsonCpp capsules, seeding the random engine, and the object proxy type.
#include "framework/library/interpreter/PythonHeaders.hh"

#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <CLHEP/Random/RandGauss.h>
#include <CLHEP/Random/Random.h>
#include <json/json.h>

#include "framework/library/CompactJsonWriter.hh"
#include "framework/library/SpillSummary.hh"
#include "framework/library/interpreter/JsonCppCapsule.hh"
#include "framework/library/interpreter/PyReference.hh"
#include "framework/library/interpreter/PythonCompat.hh"
#include "framework/library/interpreter/RandomEngineTurn.hh"
#include "framework/library/root/ObjectProxy.hh"

namespace {

// jsoncpp's compact text with its special floats, which keeps non-finite
// reals readable by Python's json module; comments are left out.
std::string compact_text(const Json::Value& document) {
  return NEBU::CompactJsonWriter::text(document);
}

// The document of a JsonCpp capsule, or null with a TypeError naming the
// function for anything else.
const Json::Value* capsule_document(PyObject* capsule, const char* function) {
  if (!PyCapsule_IsValid(capsule, NEBU::kJsonCppCapsuleName)) {
    PyErr_Format(PyExc_TypeError, "%s needs a JsonCpp capsule", function);
    return nullptr;
  }
  return static_cast<const Json::Value*>(PyCapsule_GetPointer(capsule, NEBU::kJsonCppCapsuleName));
}

PyObject* to_json_text(PyObject*, PyObject* capsule) {
  const Json::Value* document = capsule_document(capsule, "to_json_text");
  if (!document) return nullptr;
  try {
    return NEBU::PythonCompat::native_text(compact_text(*document));
  } catch (const std::exception& exc) {
    PyErr_SetString(PyExc_RuntimeError, exc.what());
    return nullptr;
  }
}

PyObject* message_list(const std::vector<std::string>& messages) {
  NEBU::PyReference list(PyList_New(static_cast<Py_ssize_t>(messages.size())));
  if (!list) return nullptr;
  for (std::size_t index = 0; index < messages.size(); ++index) {
    // A recorded message may hold any bytes; it must still print.
    PyObject* message = NEBU::PythonCompat::printable_str(messages[index]);
    if (!message) return nullptr;
    // The list takes the new reference over.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(index), message);
  }
  return list.release();
}

// Puts a new reference into dict under key; false, with a Python error set,
// when value is null or cannot be put.
bool put(PyObject* dict, const char* key, PyObject* value) {
  NEBU::PyReference owned(value);
  return owned && PyDict_SetItemString(dict, key, owned.get()) == 0;
}

PyObject* summary_dict(const NEBU::SpillSummary& summary) {
  NEBU::PyReference dict(PyDict_New());
  if (!dict || !put(dict.get(), "events", NEBU::PythonCompat::native_int(summary.events())) ||
      !put(dict.get(), "kl_hits", NEBU::PythonCompat::native_int(summary.kl_hits())) ||
      !put(dict.get(), "kl_digits", NEBU::PythonCompat::native_int(summary.kl_digits())) ||
      !put(dict.get(), "errors", message_list(summary.errors())))
    return nullptr;
  return dict.release();
}

PyObject* spill_summary(PyObject*, PyObject* capsule) {
  const Json::Value* document = capsule_document(capsule, "spill_summary");
  if (!document) return nullptr;
  try {
    return summary_dict(NEBU::SpillSummary(*document));
  } catch (const std::exception& exc) {
    PyErr_SetString(PyExc_RuntimeError, exc.what());
    return nullptr;
  }
}

PyObject* set_random_seed(PyObject*, PyObject* args) {
  long seed = 0;
  if (!PyArg_ParseTuple(args, "l:set_random_seed", &seed)) return nullptr;
  const NEBU::RandomEngineTurn turn;
  CLHEP::HepRandom::setTheSeed(seed);
  // Without this the next Gaussian draw would be one cached from before.
  CLHEP::RandGauss::setFlag(false);
  Py_RETURN_NONE;
}

PyMethodDef methods[] = {
    {"to_json_text", to_json_text, METH_O,
     "to_json_text(capsule) -> the compact JSON text of a JsonCpp capsule's document."},
    {"spill_summary", spill_summary, METH_O,
     "spill_summary(capsule) -> {\"events\", \"kl_hits\", \"kl_digits\", \"errors\"} of a JsonCpp\n"
     "capsule's spill document, read in place; errors is a list of \"NAME: message\" str."},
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
  if (!module || !add_proxy_type(module)) return NEBU::PythonCompat::module_init_failure(module);
  return NEBU::PythonCompat::module_init_result(module);
}
