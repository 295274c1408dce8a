#ifndef NEBU_FRAMEWORK_CONVERTER_NEBUEXCEPTIONBASE_HH
#define NEBU_FRAMEWORK_CONVERTER_NEBUEXCEPTIONBASE_HH

#include <exception>
#include <string>

namespace NEBU {

// Base of the converters' exceptions; carries the name of the converter that
// raised it.
class NEBUExceptionBase : public std::exception {
 public:
  explicit NEBUExceptionBase(const std::string& name);
  ~NEBUExceptionBase() noexcept override;

  const char* what() const noexcept override;

 protected:
  // Composes the text anew at every call; it stays valid while the exception
  // lives.
  virtual const char* _what() const noexcept;

  const std::string& name() const noexcept;
  const char* keep(std::string text) const noexcept;

 private:
  std::string _name;
  mutable std::string _text;
};

}  // namespace NEBU

#endif
