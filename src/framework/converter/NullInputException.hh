#ifndef NEBU_FRAMEWORK_CONVERTER_NULLINPUTEXCEPTION_HH
#define NEBU_FRAMEWORK_CONVERTER_NULLINPUTEXCEPTION_HH

#include <string>

#include "framework/converter/NEBUExceptionBase.hh"

namespace NEBU {

// A converter was handed a null pointer.
class NullInputException : public NEBUExceptionBase {
 public:
  explicit NullInputException(const std::string& name);

 protected:
  const char* _what() const noexcept override;
};

}  // namespace NEBU

#endif
