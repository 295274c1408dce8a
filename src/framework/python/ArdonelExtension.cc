// The extension module _Ardonel: the KL digitizer as the Python type
// _Ardonel.Ardonel, with the wrapper's default docstrings and the batch call
// of the main job's loop.
#include "framework/library/interpreter/PythonHeaders.hh"

#include "digitizer/module/Ardonel.hh"
#include "digitizer/python/ArdonelSpillBatch.hh"
#include "framework/library/interpreter/PythonCompat.hh"
#include "framework/python/PyWrapMapBase.hh"

NEBU_PYTHON_MODULE_INIT(_Ardonel) {
  return NEBU::PyWrapMapBase<NEBU::Ardonel>::PyWrapMapBaseModInit(
      "Ardonel", "", "", "", "", {NEBU::ArdonelSpillBatch::method()});
}
