#ifndef NEBU_FRAMEWORK_MODULE_IMAP_HH
#define NEBU_FRAMEWORK_MODULE_IMAP_HH

#include "framework/library/interpreter/PythonHeaders.hh"

#include "framework/module/IModule.hh"

namespace NEBU {

// A module that processes one data object at a time, handed over from Python.
template <typename T>
class IMap : public virtual IModule {
 public:
  virtual ~IMap() {}
  // birth and death stay IModule's pure operations.
  // Takes a borrowed reference, returns a new one.
  virtual PyObject* process_pyobj(PyObject* py_input) const = 0;
};

}  // namespace NEBU

#endif
