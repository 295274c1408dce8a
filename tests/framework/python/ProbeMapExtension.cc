// The extension _ProbeMap: the test map module as a Python type.
#include "framework/library/interpreter/PythonHeaders.hh"

#include "framework/library/interpreter/PythonCompat.hh"
#include "framework/python/PyWrapMapBase.hh"
#include "tests/framework/python/ProbeMap.hh"

NEBU_PYTHON_MODULE_INIT(_ProbeMap) {
  return NEBU::PyWrapMapBase<NEBU::ProbeMap>::PyWrapMapBaseModInit("ProbeMap", "", "", "", "");
}
