#ifndef NEBU_RECONSTRUCTION_PYTHON_KLRECODATACARDSKEYS_HH
#define NEBU_RECONSTRUCTION_PYTHON_KLRECODATACARDSKEYS_HH

#include "framework/library/interpreter/PythonHeaders.hh"

namespace NEBU {

// The datacards keys that the reconstruction reads (the chain's that it
// needs, then its own), as the static method datacards_keys of its type, in
// the digitizer's form (ArdonelDatacardsKeys).
class KLRecoDatacardsKeys {
 public:
  static PyMethodDef method();

 private:
  static PyObject* datacards_keys(PyObject* self, PyObject* args);
};

}  // namespace NEBU

#endif
