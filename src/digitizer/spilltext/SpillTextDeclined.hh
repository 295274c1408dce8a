#ifndef NEBU_DIGITIZER_SPILLTEXT_SPILLTEXTDECLINED_HH
#define NEBU_DIGITIZER_SPILLTEXT_SPILLTEXTDECLINED_HH

#include <exception>

namespace NEBU {

// The native spill path cannot give this spill the bytes of the module's own
// `process`: the spill goes there instead, which records any failure with
// its exact message.
class SpillTextDeclined : public std::exception {
 public:
  const char* what() const noexcept override { return "spill declined by the native path"; }
};

}  // namespace NEBU

#endif
