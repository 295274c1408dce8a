/*
 * Builds the extension module of the type Ardonel by handing the framework's template one method
 * entry from each of six classes.
 */
#include "digitizer/python/ArdonelPythonModule.hh"

#include "digitizer/module/Ardonel.hh"
#include "digitizer/python/ArdonelChannelGains.hh"
#include "digitizer/python/ArdonelDatacardsKeys.hh"
#include "digitizer/python/ArdonelDigitTables.hh"
#include "digitizer/python/ArdonelHitScan.hh"
#include "digitizer/python/ArdonelSpillBatch.hh"
#include "digitizer/python/PythonSpillSeeds.hh"
#include "framework/python/PyWrapMapBase.hh"

namespace NEBU {

PythonCompat::ModuleInitResult ArdonelPythonModule::init() {
  // Each class keeps its function private and gives out only its PyMethodDef, so a further method
  // joins the type through this list.
  return PyWrapMapBase<Ardonel>::PyWrapMapBaseModInit(
      "Ardonel", "", "", "", "",
      {ArdonelSpillBatch::method(), PythonSpillSeeds::method(), ArdonelDigitTables::method(),
       ArdonelDatacardsKeys::method(), ArdonelChannelGains::method(), ArdonelHitScan::method()});
}

}  // namespace NEBU
