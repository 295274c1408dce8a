#ifndef NEBU_DIGITIZER_PYTHON_ARDONELSPILLBATCH_HH
#define NEBU_DIGITIZER_PYTHON_ARDONELSPILLBATCH_HH

#include "framework/library/interpreter/PythonHeaders.hh"

namespace NEBU {

// The main job's loop in native code, as the method digitize_batch of the
// Ardonel type: a list of spill texts, their indices in the input and the run
// seed in; the output lines of all of them and the counts of each out. Each
// spill is seeded from the run seed and its index (SpillSeeds), digitized on
// the native spill path (SpillTextDigitizer), and, when that declines it,
// re-seeded and handed to the module's own process, whose document the
// framework's compact writer writes.
//
// The spills are digitized without the interpreter's lock, so that the run
// control's other threads write and hash the output of the batch before;
// the random engine and the module are held (RandomEngineTurn) for the whole
// batch, so no other thread seeds them or births the module between two
// draws.
class ArdonelSpillBatch {
 public:
  static PyMethodDef method();

 private:
  static PyObject* digitize_batch(PyObject* self, PyObject* args);
};

}  // namespace NEBU

#endif
