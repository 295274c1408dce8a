#ifndef NEBU_FRAMEWORK_LIBRARY_SQUEAK_HH
#define NEBU_FRAMEWORK_LIBRARY_SQUEAK_HH

#include <ostream>

namespace NEBU {

// The framework's log stream. Standard error unless redirected.
class Squeak {
 public:
  enum errorLevel { debug = 0, info = 1, warning = 2, error = 3, fatal = 4 };

  static std::ostream& mout(errorLevel level);

  // Sends every level to `stream` (not owned) from now on; null restores
  // standard error.
  static void setOutput(std::ostream* stream);
};

}  // namespace NEBU

#endif
