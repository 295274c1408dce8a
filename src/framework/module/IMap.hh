#ifndef NEBU_FRAMEWORK_MODULE_IMAP_HH
#define NEBU_FRAMEWORK_MODULE_IMAP_HH

#include "framework/python/PythonHeaders.hh"
#include "framework/module/IModule.hh"

namespace NEBU {

// A module that processes one data object at a time, handed over from Python.
template <typename T>
class IMap : public virtual IModule {
 public:
  virtual ~IMap() {}
  void birth(const std::string& config_text) override = 0;
  void death() override = 0;
  // Takes a borrowed reference, returns a new one.
  virtual PyObject* process_pyobj(PyObject* py_input) const = 0;
};

}  // namespace NEBU

#endif
