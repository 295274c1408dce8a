#ifndef NEBU_DIGITIZER_PYTHON_ARDONELHITSCAN_HH
#define NEBU_DIGITIZER_PYTHON_ARDONELHITSCAN_HH

#include "framework/library/interpreter/PythonHeaders.hh"

namespace NEBU {

// The run control's scan of a spill's KL hits against their cells'
// volumes (MisplacedKLHitScan), as the static method misplaced_kl_hits of
// the Ardonel type: the warnings of a run's first spills without decoding
// them in Python.
class ArdonelHitScan {
 public:
  static PyMethodDef method();

 private:
  static PyObject* misplaced_kl_hits(PyObject* self, PyObject* args);
};

}  // namespace NEBU

#endif
