/*
 * Builds the Python type through the framework's template, with the batch call and the key table
 * added to it as extra methods.
 */
#include "reconstruction/python/KLRecoPythonModule.hh"

#include "framework/python/PyWrapMapBase.hh"
#include "reconstruction/module/KLCellReconstruction.hh"
#include "reconstruction/python/KLRecoBatch.hh"
#include "reconstruction/python/KLRecoDatacardsKeys.hh"

namespace NEBU {

PythonCompat::ModuleInitResult KLRecoPythonModule::init() {
  return PyWrapMapBase<KLCellReconstruction>::PyWrapMapBaseModInit(
      "KLCellReconstruction", "", "", "", "",
      {KLRecoBatch::method(), KLRecoDatacardsKeys::method()});
}

}  // namespace NEBU
