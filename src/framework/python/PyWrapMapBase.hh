#ifndef NEBU_FRAMEWORK_PYTHON_PYWRAPMAPBASE_HH
#define NEBU_FRAMEWORK_PYTHON_PYWRAPMAPBASE_HH

#include "framework/library/interpreter/PythonHeaders.hh"

#include <structmember.h>

#include <cstddef>
#include <exception>
#include <string>
#include <vector>

#include "framework/library/interpreter/PythonCompat.hh"
#include "framework/library/interpreter/RandomEngineTurn.hh"

namespace NEBU {

namespace PyWrapMapBaseDetail {

inline constexpr char kClassDocstring[] =
    "Class for processing the NEBU data.\n\n"
    "  def __init__(self)\n"
    "    Initialise the class\n";
inline constexpr char kBirthDocstring[] =
    "Initialise the mapper based on datacards\n\n"
    " - datacards: string representation of the control variables\n";
inline constexpr char kDeathDocstring[] = "Deinitialise the mapper ready for the next run\n";
inline constexpr char kProcessDocstring[] =
    "Process the data\n\n"
    " - data: a NEBU::Data event, either in json, string or NEBU\n"
    " native representation.\n";
inline constexpr char kModuleDocstring[] = "Please import the class directly from the NEBU module.";
inline constexpr char kCanConvertDocstring[] =
    "Returns true if the module can do conversions, else false (or non-existent)";
inline constexpr char kNotInitialised[] = "self was not initialised properly";

// A method that takes keywords, in the form a method table holds.
inline PyCFunction keyword_method(PyObject* (*method)(PyObject*, PyObject*, PyObject*)) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(method));
}

// Runs `call`, a stage of the wrapped module, and turns what it throws into
// a Python error, since no C++ exception may pass into the interpreter: the
// text of a standard exception as `error`, anything else as `unknown_error`,
// "Caught an unknown error during <stage>". False when it threw.
template <typename Call>
bool run_stage(Call&& call, PyObject* error, PyObject* unknown_error, const char* stage) {
  // A batch digitizing on another thread holds the engine and the module.
  const RandomEngineTurn turn;
  try {
    call();
    return true;
  } catch (const std::exception& exc) {
    PyErr_SetString(error, exc.what());
  } catch (...) {
    PyErr_Format(unknown_error, "Caught an unknown error during %s", stage);
  }
  return false;
}

}  // namespace PyWrapMapBaseDetail

// Makes a map module class a Python extension type: each instance owns one
// module object and offers birth, process and death to the run control. All
// members are static; one set per wrapped class.
template <class MODULE>
class PyWrapMapBase {
 public:
  // The layout of one instance: `map` is the module, owned, and
  // `can_convert` an owned reference exposed as "can_convert"; both are null
  // until __init__ runs.
  struct PyWrappedMap {
    PyObject_HEAD
    MODULE* map;
    PyObject* can_convert;
  };

  // The body of the extension's entry point. Empty docstrings keep the
  // defaults. `extra_methods` are methods of the wrapped module's own, after
  // birth, death and process; their tables must outlive the module.
  static PythonCompat::ModuleInitResult PyWrapMapBaseModInit(
      std::string class_name, std::string class_docstring, std::string birth_docstring,
      std::string death_docstring, std::string process_docstring,
      const std::vector<PyMethodDef>& extra_methods = {});

  static PyObject* birth(PyObject* self, PyObject* args, PyObject* kwds);
  static PyObject* death(PyObject* self, PyObject* args, PyObject* kwds);
  static PyObject* process(PyObject* self, PyObject* args, PyObject* kwds);

  static PyObject* _new(PyTypeObject* type, PyObject* args, PyObject* kwds);
  static int _init(PyWrappedMap* self, PyObject* args, PyObject* kwds);
  static void _dealloc(PyWrappedMap* self);

  static PyTypeObject _class_type;
  static PyMethodDef _methods[4];
  // _methods and the extra methods, as the type holds them once initialised.
  static std::vector<PyMethodDef> _all_methods;
  static PyMemberDef _members[2];
  static PyMethodDef _module_methods[1];

  // A module method's instance, or null with ValueError set when __init__
  // has not run: for the methods that a module adds to the type too.
  static PyWrappedMap* initialised(PyObject* self);

  static std::string _class_docstring;
  static std::string _birth_docstring;
  static std::string _death_docstring;
  static std::string _process_docstring;
  static std::string _class_name;
  static std::string _module_name;
  static std::string _path_name;

 private:
  PyWrapMapBase() = delete;

  static PyTypeObject make_class_type();

  // Python 3 keeps a pointer to the module's definition.
  static PythonCompat::ModuleDefinition _module_definition;
};

// Every static below is initialised from constants only, so the order in
// which the library load runs their initialisers does not matter. The tables
// point at the default texts until module initialisation points them at the
// docstrings kept here.

template <class MODULE>
PyTypeObject PyWrapMapBase<MODULE>::_class_type = PyWrapMapBase<MODULE>::make_class_type();

template <class MODULE>
PyMethodDef PyWrapMapBase<MODULE>::_methods[4] = {
    {"birth", PyWrapMapBaseDetail::keyword_method(birth), METH_VARARGS | METH_KEYWORDS,
     PyWrapMapBaseDetail::kBirthDocstring},
    {"death", PyWrapMapBaseDetail::keyword_method(death), METH_VARARGS | METH_KEYWORDS,
     PyWrapMapBaseDetail::kDeathDocstring},
    {"process", PyWrapMapBaseDetail::keyword_method(process), METH_VARARGS | METH_KEYWORDS,
     PyWrapMapBaseDetail::kProcessDocstring},
    {nullptr, nullptr, 0, nullptr}};

// Python 2.7 declares the member name and docstring without const.
template <class MODULE>
std::vector<PyMethodDef> PyWrapMapBase<MODULE>::_all_methods;

template <class MODULE>
PyMemberDef PyWrapMapBase<MODULE>::_members[2] = {
    {const_cast<char*>("can_convert"), T_OBJECT_EX, offsetof(PyWrappedMap, can_convert), 0,
     const_cast<char*>(PyWrapMapBaseDetail::kCanConvertDocstring)},
    {nullptr, 0, 0, 0, nullptr}};

template <class MODULE>
PyMethodDef PyWrapMapBase<MODULE>::_module_methods[1] = {{nullptr, nullptr, 0, nullptr}};

template <class MODULE>
std::string PyWrapMapBase<MODULE>::_class_docstring = PyWrapMapBaseDetail::kClassDocstring;
template <class MODULE>
std::string PyWrapMapBase<MODULE>::_birth_docstring = PyWrapMapBaseDetail::kBirthDocstring;
template <class MODULE>
std::string PyWrapMapBase<MODULE>::_death_docstring = PyWrapMapBaseDetail::kDeathDocstring;
template <class MODULE>
std::string PyWrapMapBase<MODULE>::_process_docstring = PyWrapMapBaseDetail::kProcessDocstring;
template <class MODULE>
std::string PyWrapMapBase<MODULE>::_class_name;
template <class MODULE>
std::string PyWrapMapBase<MODULE>::_module_name;
template <class MODULE>
std::string PyWrapMapBase<MODULE>::_path_name;

template <class MODULE>
PythonCompat::ModuleDefinition PyWrapMapBase<MODULE>::_module_definition;

template <class MODULE>
PyTypeObject PyWrapMapBase<MODULE>::make_class_type() {
  PyTypeObject type{};
  PythonCompat::set_static_type_reference(type);
  // The path name is empty until module initialisation.
  type.tp_name = "";
  type.tp_basicsize = sizeof(PyWrappedMap);
  type.tp_itemsize = 0;
  type.tp_dealloc = reinterpret_cast<destructor>(_dealloc);
  // The default flags of some interpreters already hold bits of the others.
  type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;  // NOLINT(misc-redundant-expression)
  type.tp_doc = PyWrapMapBaseDetail::kClassDocstring;
  type.tp_methods = _methods;
  type.tp_members = _members;
  type.tp_init = reinterpret_cast<initproc>(_init);
  type.tp_new = _new;
  return type;
}

// The framework's signature takes its texts by value.
// NOLINTBEGIN(performance-unnecessary-value-param)
template <class MODULE>
PythonCompat::ModuleInitResult PyWrapMapBase<MODULE>::PyWrapMapBaseModInit(
    std::string class_name, std::string class_docstring, std::string birth_docstring,
    std::string death_docstring, std::string process_docstring,
    const std::vector<PyMethodDef>& extra_methods) {
  // NOLINTEND(performance-unnecessary-value-param)
  if (!class_docstring.empty()) _class_docstring = class_docstring;
  if (!birth_docstring.empty()) _birth_docstring = birth_docstring;
  if (!death_docstring.empty()) _death_docstring = death_docstring;
  if (!process_docstring.empty()) _process_docstring = process_docstring;
  _methods[0].ml_doc = _birth_docstring.c_str();
  _methods[1].ml_doc = _death_docstring.c_str();
  _methods[2].ml_doc = _process_docstring.c_str();
  _class_type.tp_doc = _class_docstring.c_str();
  _all_methods.assign(_methods, _methods + 3);
  _all_methods.insert(_all_methods.end(), extra_methods.begin(), extra_methods.end());
  _all_methods.push_back(_methods[3]);
  _class_type.tp_methods = _all_methods.data();

  _class_name = class_name;
  _module_name = "_" + class_name;
  _path_name = _module_name + "." + class_name;
  _class_type.tp_name = _path_name.c_str();

  if (PyType_Ready(&_class_type) < 0) return PythonCompat::module_init_failure(nullptr);
  PyObject* module = _module_definition.create(_module_name.c_str(), _module_methods,
                                               PyWrapMapBaseDetail::kModuleDocstring);
  if (!module) return PythonCompat::module_init_failure(nullptr);
  PyObject* type = reinterpret_cast<PyObject*>(&_class_type);
  Py_INCREF(type);
  // The module keeps the reference only when the object is added.
  if (PyModule_AddObject(module, _class_name.c_str(), type) < 0) {
    Py_DECREF(type);
    return PythonCompat::module_init_failure(module);
  }
  return PythonCompat::module_init_result(module);
}

template <class MODULE>
PyObject* PyWrapMapBase<MODULE>::_new(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  reinterpret_cast<PyWrappedMap*>(self)->map = nullptr;
  return self;
}

template <class MODULE>
int PyWrapMapBase<MODULE>::_init(PyWrappedMap* self, PyObject*, PyObject*) {
  // A second __init__ keeps the module, with what its last birth gave it.
  if (!self->map &&
      !PyWrapMapBaseDetail::run_stage([self] { self->map = new MODULE(); }, PyExc_RuntimeError,
                                      PyExc_RuntimeError, "__init__"))
    return -1;
  if (!self->can_convert) {
    Py_INCREF(Py_True);
    self->can_convert = Py_True;
  }
  return 0;
}

template <class MODULE>
void PyWrapMapBase<MODULE>::_dealloc(PyWrappedMap* self) {
  delete self->map;
  self->map = nullptr;
  Py_CLEAR(self->can_convert);
  Py_TYPE(self)->tp_free(reinterpret_cast<PyObject*>(self));
}

template <class MODULE>
typename PyWrapMapBase<MODULE>::PyWrappedMap* PyWrapMapBase<MODULE>::initialised(PyObject* self) {
  PyWrappedMap* wrapped = reinterpret_cast<PyWrappedMap*>(self);
  if (wrapped->map) return wrapped;
  PyErr_SetString(PyExc_ValueError, PyWrapMapBaseDetail::kNotInitialised);
  return nullptr;
}

template <class MODULE>
PyObject* PyWrapMapBase<MODULE>::birth(PyObject* self, PyObject* args, PyObject* kwds) {
  PyWrappedMap* wrapped = initialised(self);
  if (!wrapped) return nullptr;
  static char datacards_keyword[] = "datacards";
  static char* keywords[] = {datacards_keyword, nullptr};
  const char* datacards = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "s|", keywords, &datacards)) return nullptr;
  if (!PyWrapMapBaseDetail::run_stage([&] { wrapped->map->birth(std::string(datacards)); },
                                      PyExc_ValueError, PyExc_SystemError, "birth"))
    return nullptr;
  Py_RETURN_NONE;
}

template <class MODULE>
PyObject* PyWrapMapBase<MODULE>::death(PyObject* self, PyObject*, PyObject*) {
  PyWrappedMap* wrapped = initialised(self);
  if (!wrapped) return nullptr;
  if (!PyWrapMapBaseDetail::run_stage([wrapped] { wrapped->map->death(); }, PyExc_ValueError,
                                      PyExc_SystemError, "death"))
    return nullptr;
  Py_RETURN_NONE;
}

template <class MODULE>
PyObject* PyWrapMapBase<MODULE>::process(PyObject* self, PyObject* args, PyObject* kwds) {
  PyWrappedMap* wrapped = initialised(self);
  if (!wrapped) return nullptr;
  static char data_keyword[] = "data";
  static char* keywords[] = {data_keyword, nullptr};
  PyObject* data = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|", keywords, &data)) return nullptr;
  // Failures of a spill come back inside the returned document; only a
  // failure of that handling itself leaves process_pyobj.
  PyObject* result = nullptr;
  if (!PyWrapMapBaseDetail::run_stage([&] { result = wrapped->map->process_pyobj(data); },
                                      PyExc_RuntimeError, PyExc_RuntimeError, "process"))
    return nullptr;
  return result;
}

}  // namespace NEBU

#endif
