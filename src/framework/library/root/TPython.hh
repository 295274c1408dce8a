#ifndef NEBU_FRAMEWORK_LIBRARY_ROOT_TPYTHON_HH
#define NEBU_FRAMEWORK_LIBRARY_ROOT_TPYTHON_HH

#include "framework/library/interpreter/PythonHeaders.hh"

// The ROOT Python bridge's proxy check, as the framework uses it.
class TPython {
 public:
  // True exactly for object proxies (nebu.ObjectProxy and its subclasses).
  static bool ObjectProxy_Check(PyObject* object);
};

#endif
