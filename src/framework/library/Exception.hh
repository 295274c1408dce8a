#ifndef NEBU_FRAMEWORK_LIBRARY_EXCEPTION_HH
#define NEBU_FRAMEWORK_LIBRARY_EXCEPTION_HH

#include <exception>
#include <string>

namespace NEBU {

// The framework's exception: a level, a message, the place that threw
// ("Class::method") and the stack at the moment it was made.
class Exception : public std::exception {
 public:
  enum exceptionLevel { recoverable = 0, nonRecoverable = 1 };

  Exception(exceptionLevel level, std::string message, std::string location);
  ~Exception() noexcept override;

  // The message and the location together.
  const char* what() const noexcept override;

  exceptionLevel GetErrorLevel() const noexcept;
  const std::string& GetMessage() const noexcept;
  const std::string& GetLocation() const noexcept;
  const std::string& GetStackTrace() const noexcept;

 private:
  exceptionLevel _level;
  std::string _message;
  std::string _location;
  std::string _stack_trace;
  std::string _what;
};

}  // namespace NEBU

#endif
