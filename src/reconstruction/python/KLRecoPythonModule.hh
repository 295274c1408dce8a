#ifndef NEBU_RECONSTRUCTION_PYTHON_KLRECOPYTHONMODULE_HH
#define NEBU_RECONSTRUCTION_PYTHON_KLRECOPYTHONMODULE_HH

#include "framework/library/interpreter/PythonHeaders.hh"

#include "framework/library/interpreter/PythonCompat.hh"

namespace NEBU {

// The extension module of the KL cell reconstruction: the type
// KLCellReconstruction, made by the framework's extension-type template,
// with the batch call over output lines (KLRecoBatch) and the table of its
// datacards keys (KLRecoDatacardsKeys).
class KLRecoPythonModule {
 public:
  static PythonCompat::ModuleInitResult init();
};

}  // namespace NEBU

#endif
