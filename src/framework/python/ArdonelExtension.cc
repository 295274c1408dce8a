// The extension module _Ardonel: the KL digitizer as the Python type
// _Ardonel.Ardonel, with the wrapper's default docstrings.
#include "framework/python/PythonHeaders.hh"

#include "digitizer/Ardonel.hh"
#include "framework/python/PyWrapMapBase.hh"
#include "framework/python/PythonCompat.hh"

NEBU_PYTHON_MODULE_INIT(_Ardonel) {
  return NEBU::PyWrapMapBase<NEBU::Ardonel>::PyWrapMapBaseModInit("Ardonel", "", "", "", "");
}
