#ifndef NEBU_FRAMEWORK_LIBRARY_INTERPRETER_PYREFERENCE_HH
#define NEBU_FRAMEWORK_LIBRARY_INTERPRETER_PYREFERENCE_HH

#include "framework/library/interpreter/PythonHeaders.hh"

namespace NEBU {

// Owns one Python reference (possibly null) and gives it back exactly once:
// when destroyed, unless it was released to a new owner first.
class PyReference {
 public:
  explicit PyReference(PyObject* object = nullptr) : _object(object) {}
  PyReference(const PyReference&) = delete;
  PyReference& operator=(const PyReference&) = delete;
  PyReference(PyReference&& other) noexcept : _object(other.release()) {}
  PyReference& operator=(PyReference&& other) noexcept {
    if (this != &other) {
      Py_XDECREF(_object);
      _object = other.release();
    }
    return *this;
  }
  ~PyReference() { Py_XDECREF(_object); }

  PyObject* get() const { return _object; }
  explicit operator bool() const { return _object != nullptr; }

  PyObject* release() {
    PyObject* object = _object;
    _object = nullptr;
    return object;
  }

 private:
  PyObject* _object;
};

}  // namespace NEBU

#endif
