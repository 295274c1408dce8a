#ifndef NEBU_FRAMEWORK_LIBRARY_INTERPRETER_RANDOMENGINETURN_HH
#define NEBU_FRAMEWORK_LIBRARY_INTERPRETER_RANDOMENGINETURN_HH

#include <mutex>

#include "framework/library/RandomEngineMutex.hh"
#include "framework/library/interpreter/InterpreterRelease.hh"
#include "framework/library/interpreter/PythonHeaders.hh"

namespace NEBU {

// A Python caller's hold on the random engine and the modules
// (RandomEngineMutex) for its life. Waiting for it, the caller lets go of the
// interpreter's lock: the thread that holds the engine takes that lock back
// now and then before it is done (for room for its output, for a spill it
// hands to process).
class RandomEngineTurn {
 public:
  RandomEngineTurn() : _lock(RandomEngineMutex::get(), std::try_to_lock) {
    if (_lock.owns_lock()) return;
    InterpreterRelease waiting;
    _lock.lock();
  }
  RandomEngineTurn(const RandomEngineTurn&) = delete;
  RandomEngineTurn& operator=(const RandomEngineTurn&) = delete;

 private:
  std::unique_lock<std::recursive_mutex> _lock;
};

}  // namespace NEBU

#endif
