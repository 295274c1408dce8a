#ifndef NEBU_DIGITIZER_SIMDMEMBERNAME_HH
#define NEBU_DIGITIZER_SIMDMEMBERNAME_HH

#include <string_view>

#include <simdjson.h>

namespace NEBU {

// The name of an object's member on the native spill path, as the
// document's map holds it. A name without an escape, the usual one, is a
// view into the spill's text; one with an escape is unescaped into the
// parser's string room, which holds it until the document is read again.
// An escape that does not read (a lone surrogate) throws SpillTextDeclined.
// Either way the member's key is read: the next step is its value.
class SimdMemberName {
 public:
  static std::string_view of(simdjson::ondemand::field& member);
};

}  // namespace NEBU

#endif
