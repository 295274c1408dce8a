#ifndef NEBU_DIGITIZER_SPILLTEXT_SIMDMEMBERNAME_HH
#define NEBU_DIGITIZER_SPILLTEXT_SIMDMEMBERNAME_HH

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
  explicit SimdMemberName(simdjson::ondemand::field& member);

  static std::string_view of(simdjson::ondemand::field& member) {
    return SimdMemberName(member).name();
  }

  std::string_view name() const { return _name; }
  // The name in its quotes as it stands in the text when the compact writer
  // writes it so (printable ASCII but the quote and the backslash); empty
  // otherwise.
  std::string_view quoted() const { return _quoted; }

 private:
  std::string_view _name;
  std::string_view _quoted;
};

}  // namespace NEBU

#endif
