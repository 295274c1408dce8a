#ifndef NEBU_FRAMEWORK_LIBRARY_RUNFOOTERDATA_HH
#define NEBU_FRAMEWORK_LIBRARY_RUNFOOTERDATA_HH

#include "framework/library/RunNumberData.hh"

namespace NEBU {

// The native footer of a run.
class RunFooterData : public RunNumberData {};

}  // namespace NEBU

#endif
