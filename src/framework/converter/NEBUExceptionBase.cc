#include "framework/converter/NEBUExceptionBase.hh"

#include <utility>

namespace NEBU {

NEBUExceptionBase::NEBUExceptionBase(const std::string& name) : _name(name) {}

NEBUExceptionBase::~NEBUExceptionBase() noexcept {}

const char* NEBUExceptionBase::what() const noexcept { return _what(); }

const char* NEBUExceptionBase::_what() const noexcept {
  return keep("A NEBUException was thrown by '" + _name + "'");
}

const std::string& NEBUExceptionBase::name() const noexcept { return _name; }

// Keeps the composed text so that its characters outlive the call. The text
// of an exception never changes, so the storage of an earlier call is kept and
// every pointer handed out stays valid as long as the exception.
const char* NEBUExceptionBase::keep(std::string text) const noexcept {
  if (_text != text) _text = std::move(text);
  return _text.c_str();
}

}  // namespace NEBU
