/*
 * Words the message for a null input, with the refusing converter's name in it.
 */
#include "framework/converter/NullInputException.hh"

namespace NEBU {

NullInputException::NullInputException(const std::string& name) : NEBUExceptionBase(name) {}

const char* NullInputException::_what() const noexcept {
  return keep("The input to '" + name() + "' was a null pointer");
}

}  // namespace NEBU
