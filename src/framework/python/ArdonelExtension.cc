// The extension module _Ardonel: the KL digitizer as the Python type
// _Ardonel.Ardonel, with the wrapper's default docstrings, the batch call
// of the main job's loop and the table of the datacards keys it reads.
#include "framework/library/python/PythonHeaders.hh"

#include "digitizer/Ardonel.hh"
#include "framework/library/python/PythonCompat.hh"
#include "framework/python/ArdonelDatacardsKeys.hh"
#include "framework/python/ArdonelSpillBatch.hh"
#include "framework/python/PyWrapMapBase.hh"

NEBU_PYTHON_MODULE_INIT(_Ardonel) {
  return NEBU::PyWrapMapBase<NEBU::Ardonel>::PyWrapMapBaseModInit(
      "Ardonel", "", "", "", "",
      {NEBU::ArdonelSpillBatch::method(), NEBU::ArdonelDatacardsKeys::method()});
}
