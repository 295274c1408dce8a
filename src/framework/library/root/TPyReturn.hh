#ifndef NEBU_FRAMEWORK_LIBRARY_ROOT_TPYRETURN_HH
#define NEBU_FRAMEWORK_LIBRARY_ROOT_TPYRETURN_HH

#include "framework/library/interpreter/PythonHeaders.hh"

// Holds a reference to an object proxy and gives the address of the native
// object inside it.
class TPyReturn {
 public:
  // Takes over one reference to `proxy`, which it gives back when destroyed.
  explicit TPyReturn(PyObject* proxy);
  TPyReturn(const TPyReturn&) = delete;
  TPyReturn& operator=(const TPyReturn&) = delete;
  ~TPyReturn();

  // The proxy's native object; null when the object is not a proxy.
  operator void*() const;

 private:
  PyObject* _proxy;
};

#endif
