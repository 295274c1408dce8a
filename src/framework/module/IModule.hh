#ifndef NEBU_FRAMEWORK_MODULE_IMODULE_HH
#define NEBU_FRAMEWORK_MODULE_IMODULE_HH

#include <string>

namespace NEBU {

// What every module offers the run control.
class IModule {
 public:
  virtual ~IModule() {}
  virtual void birth(const std::string& config_text) = 0;
  virtual void death() = 0;
};

}  // namespace NEBU

#endif
