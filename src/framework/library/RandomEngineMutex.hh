#ifndef NEBU_FRAMEWORK_LIBRARY_RANDOMENGINEMUTEX_HH
#define NEBU_FRAMEWORK_LIBRARY_RANDOMENGINEMUTEX_HH

#include <mutex>

namespace NEBU {

// The process-wide random engine, and the born modules that draw from it,
// serve one thread at a time: whoever seeds or draws, or births, runs or ends
// a module, holds this mutex for the whole of it. One for the process, shared
// by every extension that links this library. A module's process may call
// back into Python, and from there into a module again: the thread that holds
// the mutex may take it again.
class RandomEngineMutex {
 public:
  static std::recursive_mutex& get();
};

}  // namespace NEBU

#endif
