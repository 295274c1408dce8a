/*
 * mout looks up the pointer that setOutput stores at each call, whatever the level, so streams
 * fetched earlier are not redirected.
 */
#include "framework/library/Squeak.hh"

#include <iostream>

namespace NEBU {

namespace {

std::ostream*& redirected() {
  static std::ostream* stream = nullptr;
  return stream;
}

}  // namespace

std::ostream& Squeak::mout(errorLevel) {
  std::ostream* stream = redirected();
  return stream ? *stream : std::cerr;
}

void Squeak::setOutput(std::ostream* stream) { redirected() = stream; }

}  // namespace NEBU
