#ifndef NEBU_FRAMEWORK_MODULE_MAPBASE_HH
#define NEBU_FRAMEWORK_MODULE_MAPBASE_HH

#include "framework/library/interpreter/PythonHeaders.hh"

#include <exception>
#include <string>

#include "framework/library/ModuleBase.hh"
#include "framework/module/IMap.hh"

namespace NEBU {

// Base of map modules: runs the derived module's _process on an object handed
// over from Python and keeps failures inside the data stream.
template <typename T>
class MapBase : public virtual IMap<T>, public ModuleBase {
 public:
  explicit MapBase(const std::string& class_name);
  virtual ~MapBase();

  // birth and death are ModuleBase's.
  void _birth(const std::string& config_text) override = 0;
  void _death() override = 0;
  PyObject* process_pyobj(PyObject* py_input) const override;
  virtual void _process(T* data) const = 0;
  virtual void HandleException(T** data, std::exception* exc, std::string class_name) const;
};

}  // namespace NEBU

#include "framework/module/MapBase-inl.hh"

#endif
