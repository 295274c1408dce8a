#ifndef NEBU_DIGITIZER_PYTHON_ARDONELPYTHONMODULE_HH
#define NEBU_DIGITIZER_PYTHON_ARDONELPYTHONMODULE_HH

#include "framework/library/interpreter/PythonHeaders.hh"

#include "framework/library/interpreter/PythonCompat.hh"

namespace NEBU {

// The extension module of the KL digitizer: the type Ardonel, made by the
// framework's extension-type template with its default docstrings, and the
// methods of its own: the batch call of the main job's loop
// (ArdonelSpillBatch) and the spill seeds (PythonSpillSeeds).
class ArdonelPythonModule {
 public:
  // The body of the extension's entry point.
  static PythonCompat::ModuleInitResult init();
};

}  // namespace NEBU

#endif
