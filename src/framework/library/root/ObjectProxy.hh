#ifndef NEBU_FRAMEWORK_LIBRARY_ROOT_OBJECTPROXY_HH
#define NEBU_FRAMEWORK_LIBRARY_ROOT_OBJECTPROXY_HH

#include "framework/library/interpreter/PythonHeaders.hh"

namespace NEBU {

// The Python type nebu.ObjectProxy: owns one native data object and the full
// name of its class, which its method Class_Name() returns. Python code may
// subclass it. The type object lives once per interpreter, in this library,
// so that every extension of that interpreter sees the same type.
//
// ObjectProxy(class_name="", json_text=None) holds a default object of the
// class, or, given JSON text, one read from it; a class that is not one of
// the framework's data classes gives a proxy holding no object.
class ObjectProxy {
 public:
  // The type, readied on first use; null, with a Python error set, when it
  // cannot be readied.
  static PyTypeObject* type();

  // True exactly for instances of the type and of its subclasses.
  static bool check(PyObject* object);

  // The address of the native object a proxy holds; null for a proxy that
  // holds none and for any other object.
  static void* address(PyObject* object);
};

}  // namespace NEBU

#endif
