#ifndef NEBU_FRAMEWORK_LIBRARY_IMAGEDATA_HH
#define NEBU_FRAMEWORK_LIBRARY_IMAGEDATA_HH

#include "framework/library/RunNumberData.hh"

namespace NEBU {

// The native image data of a run.
class ImageData : public RunNumberData {};

}  // namespace NEBU

#endif
