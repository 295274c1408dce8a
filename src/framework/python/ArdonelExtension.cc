// The extension module _Ardonel, the KL digitizer's: its entry point, which
// names the module and leaves all of it to the digitizer's Python binding.
#include "framework/library/interpreter/PythonHeaders.hh"

#include "digitizer/python/ArdonelPythonModule.hh"
#include "framework/library/interpreter/PythonCompat.hh"

NEBU_PYTHON_MODULE_INIT(_Ardonel) { return NEBU::ArdonelPythonModule::init(); }
