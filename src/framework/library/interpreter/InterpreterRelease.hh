#ifndef NEBU_FRAMEWORK_LIBRARY_INTERPRETER_INTERPRETERRELEASE_HH
#define NEBU_FRAMEWORK_LIBRARY_INTERPRETER_INTERPRETERRELEASE_HH

#include "framework/library/interpreter/PythonHeaders.hh"

namespace NEBU {

// Lets go of the interpreter's lock while native code works without Python
// objects, so that the caller's other threads (writing the output, hashing)
// run meanwhile; the lock is held again when this ends, however it ends.
// with_interpreter runs a step that needs Python with the lock taken back,
// steps within such a step too.
class InterpreterRelease {
 public:
  InterpreterRelease() : _state(PyEval_SaveThread()) {}
  InterpreterRelease(const InterpreterRelease&) = delete;
  InterpreterRelease& operator=(const InterpreterRelease&) = delete;
  ~InterpreterRelease() { PyEval_RestoreThread(_state); }

  template <class Step>
  auto with_interpreter(Step&& step) -> decltype(step()) {
    if (!_state) return step();
    Retaken retaken(*this);
    return step();
  }

 private:
  class Retaken {
   public:
    explicit Retaken(InterpreterRelease& release) : _release(release) {
      PyEval_RestoreThread(_release._state);
      _release._state = nullptr;
    }
    Retaken(const Retaken&) = delete;
    Retaken& operator=(const Retaken&) = delete;
    ~Retaken() { _release._state = PyEval_SaveThread(); }

   private:
    InterpreterRelease& _release;
  };

  // The thread's state while the lock is let go; null while it is held.
  PyThreadState* _state;
};

}  // namespace NEBU

#endif
