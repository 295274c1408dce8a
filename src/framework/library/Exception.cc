#include "framework/library/Exception.hh"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <utility>

namespace NEBU {

namespace {

// Deeper stacks are cut to their innermost 64 frames.
constexpr int kMaxFrames = 64;

// backtrace_symbols and __cxa_demangle return malloc'ed memory, which must go to free rather than
// delete.
struct FreeDeleter {
  void operator()(void* pointer) const { std::free(pointer); }
};

// backtrace_symbols gives "binary(mangled+offset) [address]"; the mangled name
// is demangled when it can be, and the frame is kept verbatim otherwise.
std::string demangle_frame(const std::string& frame) {
  const std::string::size_type open = frame.find('(');
  const std::string::size_type plus = frame.find('+', open == std::string::npos ? 0 : open);
  // In "prog(_Z3foov+0x1a) [0x10]" open is 4 and plus is 12, so the name is the 7 characters from
  // 5 and the result reads "prog(foo()+0x1a) [0x10]". A frame such as "prog(+0x1a)" has no name to
  // demangle.
  if (open == std::string::npos || plus == std::string::npos || plus <= open + 1) return frame;
  const std::string mangled = frame.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, FreeDeleter> demangled(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status));
  if (status != 0 || !demangled) return frame;
  return frame.substr(0, open + 1) + demangled.get() + frame.substr(plus);
}

// The trace starts at the caller, the exception's constructor: the frames
// before it are this function's and, in a sanitized build, the sanitizer's
// own of backtrace.
[[gnu::noinline]] std::string capture_stack_trace() {
  void* addresses[kMaxFrames];
  const int depth = backtrace(addresses, kMaxFrames);
  std::unique_ptr<char*, FreeDeleter> symbols(backtrace_symbols(addresses, depth));
  if (!symbols) return std::string();
  const void* const caller = __builtin_return_address(0);
  int first = 1;
  for (int i = 0; i < depth; ++i) {
    if (addresses[i] == caller) {
      first = i;
      break;
    }
  }
  std::string trace;
  for (int i = first; i < depth; ++i) trace += demangle_frame(symbols.get()[i]) + "\n";
  return trace;
}

}  // namespace

// Members are initialised in declaration order, so _what must stay declared after _message and
// _location. It reads the members because the parameters have been moved from.
Exception::Exception(exceptionLevel level, std::string message, std::string location)
    : _level(level),
      _message(std::move(message)),
      _location(std::move(location)),
      _stack_trace(capture_stack_trace()),
      _what(_message + " at " + _location) {}

Exception::~Exception() noexcept {}

const char* Exception::what() const noexcept { return _what.c_str(); }

Exception::exceptionLevel Exception::GetErrorLevel() const noexcept { return _level; }

const std::string& Exception::GetMessage() const noexcept { return _message; }

const std::string& Exception::GetLocation() const noexcept { return _location; }

const std::string& Exception::GetStackTrace() const noexcept { return _stack_trace; }

}  // namespace NEBU
