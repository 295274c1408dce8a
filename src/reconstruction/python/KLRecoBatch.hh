#ifndef NEBU_RECONSTRUCTION_PYTHON_KLRECOBATCH_HH
#define NEBU_RECONSTRUCTION_PYTHON_KLRECOBATCH_HH

#include "framework/library/interpreter/PythonHeaders.hh"

namespace NEBU {

// The batch call of the run control's loop, reconstruct_lines(text): every
// output line of a block, the digitizer's or a digits file's, through the
// native line path (KLRecoLineText), and a line it declines through the
// module's own process and the compact writer.
class KLRecoBatch {
 public:
  static PyMethodDef method();

 private:
  static PyObject* reconstruct_lines(PyObject* self, PyObject* args);
};

}  // namespace NEBU

#endif
