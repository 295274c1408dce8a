#ifndef NEBU_FRAMEWORK_LIBRARY_ROOT_NATIVETEXT_HH
#define NEBU_FRAMEWORK_LIBRARY_ROOT_NATIVETEXT_HH

#include "framework/python/PythonHeaders.hh"

#include <string>

namespace NEBU {

// The interpreter's own text type: a byte string under Python 2.7, str under
// Python 3 (from UTF-8). A new reference, or null with a Python error set.
inline PyObject* native_text(const std::string& text) {
#if PY_MAJOR_VERSION >= 3
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
#else
  return PyString_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
#endif
}

}  // namespace NEBU

#endif
