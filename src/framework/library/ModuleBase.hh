#ifndef NEBU_FRAMEWORK_LIBRARY_MODULEBASE_HH
#define NEBU_FRAMEWORK_LIBRARY_MODULEBASE_HH

#include <string>

#include "framework/module/IModule.hh"

namespace NEBU {

// Common base of all modules: keeps the class name and runs the derived
// module's _birth and _death.
class ModuleBase : public virtual IModule {
 public:
  explicit ModuleBase(const std::string& class_name);
  ~ModuleBase() override;

  void birth(const std::string& config_text) override;
  void death() override;

  virtual void _birth(const std::string& config_text) = 0;
  virtual void _death() = 0;

 protected:
  std::string _classname;
};

}  // namespace NEBU

#endif
