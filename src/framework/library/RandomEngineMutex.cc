/*
 * Builds the mutex on the first call, which C++ makes thread-safe.
 */
#include "framework/library/RandomEngineMutex.hh"

namespace NEBU {

std::recursive_mutex& RandomEngineMutex::get() {
  static std::recursive_mutex mutex;
  return mutex;
}

}  // namespace NEBU
