// The extension module _KLCellReconstruction: its entry point, which names
// the module and leaves all of it to the reconstruction's Python binding.
#include "framework/library/interpreter/PythonHeaders.hh"

#include "framework/library/interpreter/PythonCompat.hh"
#include "reconstruction/python/KLRecoPythonModule.hh"

NEBU_PYTHON_MODULE_INIT(_KLCellReconstruction) { return NEBU::KLRecoPythonModule::init(); }
