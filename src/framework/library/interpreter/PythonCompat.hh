#ifndef NEBU_FRAMEWORK_LIBRARY_INTERPRETER_PYTHONCOMPAT_HH
#define NEBU_FRAMEWORK_LIBRARY_INTERPRETER_PYTHONCOMPAT_HH

#include "framework/library/interpreter/PythonHeaders.hh"

#include <cstddef>
#include <string>

// The few calls that differ between Python 2.7 and Python 3, so that the
// framework builds for both from one source. Under 2.7 a byte string is `str`
// and text (unicode) is not JSON text; under 3 a byte string is `bytes` and
// `str` is text, read as UTF-8. Code elsewhere that must tell the two apart
// (a test of one interpreter's own behaviour) tests NEBU_PYTHON3.

#if PY_MAJOR_VERSION >= 3
#define NEBU_PYTHON3 1
#endif

namespace NEBU {
namespace PythonCompat {

// An instance of the byte string type or of a subclass of it.
inline bool is_byte_string(PyObject* object) {
#ifdef NEBU_PYTHON3
  return PyBytes_Check(object);
#else
  return PyString_Check(object);
#endif
}

// Copies all the bytes of a byte string, NULs included, into `bytes`. False,
// with a Python error set, when `object` is none.
inline bool byte_string_bytes(PyObject* object, std::string& bytes) {
  char* chars = nullptr;
  Py_ssize_t size = 0;
#ifdef NEBU_PYTHON3
  if (PyBytes_AsStringAndSize(object, &chars, &size) < 0) return false;
#else
  if (PyString_AsStringAndSize(object, &chars, &size) < 0) return false;
#endif
  bytes.assign(chars, static_cast<std::size_t>(size));
  return true;
}

// The bytes readable from the first byte of a bytearray: its contents and
// the room that its allocation keeps behind them.
inline std::size_t bytearray_readable(PyObject* object) {
  auto* array = reinterpret_cast<PyByteArrayObject*>(object);
  if (!array->ob_bytes) return 0;
#ifdef NEBU_PYTHON3
  const char* first = array->ob_start;
#else
  const char* first = array->ob_bytes;
#endif
  return static_cast<std::size_t>(array->ob_alloc - (first - array->ob_bytes));
}

// An instance of Python 3's text type or of a subclass of it, which is JSON
// text there since json.dumps gives it. Never under 2.7, where unicode is
// refused.
inline bool is_text([[maybe_unused]] PyObject* object) {
#ifdef NEBU_PYTHON3
  return PyUnicode_Check(object);
#else
  return false;
#endif
}

// The NUL-terminated characters of an instance of the interpreter's own
// `str`: its bytes under 2.7, its UTF-8 form under 3. Null, with a Python
// error set, for anything else and for text without a UTF-8 form (lone
// surrogates).
inline const char* str_chars(PyObject* object) {
#ifdef NEBU_PYTHON3
  return PyUnicode_AsUTF8(object);
#else
  return PyString_AsString(object);
#endif
}

// Copies all of what str_chars gives, NULs included, into `bytes`. False, with
// a Python error set, where str_chars gives null.
inline bool str_bytes(PyObject* object, std::string& bytes) {
  Py_ssize_t size = 0;
#ifdef NEBU_PYTHON3
  const char* chars = PyUnicode_AsUTF8AndSize(object, &size);
  if (!chars) return false;
#else
  char* chars = nullptr;
  if (PyString_AsStringAndSize(object, &chars, &size) < 0) return false;
#endif
  bytes.assign(chars, static_cast<std::size_t>(size));
  return true;
}

// The interpreter's own integer type for a count: int under 2.7 (long
// beyond its range), int under 3. A new reference, or null with a Python
// error set.
inline PyObject* native_int(std::size_t count) {
#ifdef NEBU_PYTHON3
  return PyLong_FromSize_t(count);
#else
  return PyInt_FromSize_t(count);
#endif
}

// The interpreter's own `str` of a text: its bytes under 2.7, read as UTF-8
// under 3. A new reference, or null with a Python error set (under 3, for
// bytes that are not UTF-8).
inline PyObject* native_text(const std::string& text) {
  const auto size = static_cast<Py_ssize_t>(text.size());
#ifdef NEBU_PYTHON3
  return PyUnicode_FromStringAndSize(text.data(), size);
#else
  return PyString_FromStringAndSize(text.data(), size);
#endif
}

// The interpreter's own `str` of any bytes: the bytes themselves under 2.7;
// under 3 their UTF-8 reading, where bytes that are not UTF-8 read as U+FFFD.
// A new reference, or null with a Python error set.
inline PyObject* printable_str(const std::string& bytes) {
  const auto size = static_cast<Py_ssize_t>(bytes.size());
#ifdef NEBU_PYTHON3
  return PyUnicode_DecodeUTF8(bytes.data(), size, "replace");
#else
  return PyString_FromStringAndSize(bytes.data(), size);
#endif
}

// Gives a type object made at static initialisation the one reference of a
// static type, which is never given back.
inline void set_static_type_reference(PyTypeObject& type) {
#ifdef NEBU_PYTHON3
  type.ob_base.ob_base.ob_refcnt = 1;
#else
  type.ob_refcnt = 1;
#endif
}

// What a module initialisation gives back to the extension's entry point:
// nothing under 2.7, where the interpreter keeps the module it made; the new
// module under 3, or null when the initialisation failed (a Python error is
// set then), after giving back the reference to a half-made module.
#ifdef NEBU_PYTHON3
typedef PyObject* ModuleInitResult;
inline ModuleInitResult module_init_result(PyObject* module) { return module; }
inline ModuleInitResult module_init_failure(PyObject* module) {
  Py_XDECREF(module);
  return nullptr;
}
#else
typedef void ModuleInitResult;
inline ModuleInitResult module_init_result(PyObject*) {}
inline ModuleInitResult module_init_failure(PyObject*) {}
#endif

// Makes an extension module. Under 2.7 the interpreter owns it and the
// reference returned is borrowed; under 3 the reference is new and goes to the
// entry point's caller. Lives as long as the module: Python 3 keeps a pointer
// to the definition.
class ModuleDefinition {
 public:
  PyObject* create(const char* name, PyMethodDef* methods, const char* docstring) {
#ifdef NEBU_PYTHON3
    _definition = PyModuleDef{
        PyModuleDef_HEAD_INIT, name, docstring, -1, methods, nullptr, nullptr, nullptr, nullptr};
    return PyModule_Create(&_definition);
#else
    return Py_InitModule4_64(name, methods, docstring, nullptr, 1013);
#endif
  }

#ifdef NEBU_PYTHON3
 private:
  PyModuleDef _definition;
#endif
};

}  // namespace PythonCompat
}  // namespace NEBU

// The entry point of the extension module `name`: init<name> under 2.7,
// PyInit_<name> under 3. Its body returns what PyWrapMapBaseModInit returns.
#ifdef NEBU_PYTHON3
#define NEBU_PYTHON_MODULE_INIT(name) PyMODINIT_FUNC PyInit_##name(void)
#else
#define NEBU_PYTHON_MODULE_INIT(name) PyMODINIT_FUNC init##name(void)
#endif

#endif
