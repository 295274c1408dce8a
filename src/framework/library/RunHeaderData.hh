#ifndef NEBU_FRAMEWORK_LIBRARY_RUNHEADERDATA_HH
#define NEBU_FRAMEWORK_LIBRARY_RUNHEADERDATA_HH

#include "framework/library/RunNumberData.hh"

namespace NEBU {

// The native header of a run.
class RunHeaderData : public RunNumberData {};

}  // namespace NEBU

#endif
