#ifndef NEBU_DIGITIZER_SPILLTEXT_SPILLTEXTRULES_HH
#define NEBU_DIGITIZER_SPILLTEXT_SPILLTEXTRULES_HH

#include <cstddef>
#include <string_view>

namespace NEBU {

// What the native spill path takes as it is: text that the simdjson parser
// reads with the meaning the framework's text converter gives it, so that
// both read the same document. Everything else is declined and goes to the
// module's own `process`. The rules are kept conservative, and all of them
// are here; the parser itself refuses comments, NaN and Infinity, trailing
// commas and garbage, invalid UTF-8, unescaped control characters, lone
// surrogates and integers beyond 64 bits, all of which the converter either
// reads or refuses with a message of its own.
class SpillTextRules {
 public:
  // The deepest value taken, the root object at depth 1: below the
  // converter's limit of 1000, so that a document taken is one the
  // converter takes too, and the writer's recursion stays shallow.
  static constexpr std::size_t kDeepestNesting = 900;
  // An object whose members do not come sorted is written member by member
  // in sorted order, each found from the object's start: one of more
  // members than this is left to the module rather than found so.
  static constexpr std::size_t kLargestUnsortedObject = 64;

  // The bytes before parsing: no NUL (the converter refuses one with a
  // message of its own) and no byte-order mark.
  static bool bytes_accepted(std::string_view text);
  // A real as the parser read it: the converter reads subnormal numbers
  // through a stream, which the path does not trust to round alike.
  static bool real_accepted(double value);
  // The members of an object, sorted as the document's own map sorts them:
  // two of the same name, which the converter would merge into the last, are
  // declined.
  static bool distinct_names(std::string_view previous, std::string_view next) {
    return previous != next;
  }
  // The spill's own members that the module's output depends on beyond its
  // events: recorded failures ("errors") are left to the module.
  static bool member_accepted(std::string_view name) { return name != "errors"; }
};

}  // namespace NEBU

#endif
