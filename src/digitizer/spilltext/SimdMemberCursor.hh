#ifndef NEBU_DIGITIZER_SPILLTEXT_SIMDMEMBERCURSOR_HH
#define NEBU_DIGITIZER_SPILLTEXT_SIMDMEMBERCURSOR_HH

#include <cstddef>

#include <simdjson.h>

namespace NEBU {

// The members of an object of an on-demand parse, taken one at a time by
// position: forward from the one taken last, or, for an earlier one, from
// the object's start again. Taking a member reads its key and leaves its
// value to be read; the next step passes over whatever of the value is left
// unread, and checks what follows the value. Anything that does not parse
// throws SpillTextDeclined.
class SimdMemberCursor {
 public:
  explicit SimdMemberCursor(simdjson::ondemand::object& object);

  // Takes the member after the one taken last (the first, at the start);
  // false at the end of the object.
  bool step();
  // Takes the member at `position`, which the object has.
  void seek(std::size_t position);
  // Steps over the members left, to the end of the object.
  void finish();

  simdjson::ondemand::field& member() { return _member; }
  std::size_t position() const { return _position; }

 private:
  void restart();
  // Reads past the member's value if it is a string left unread: the parser
  // would take a string followed by ':' for a name when it passes over it.
  void pass_string();

  simdjson::ondemand::object& _object;
  simdjson::ondemand::object_iterator _iterator;
  simdjson::ondemand::object_iterator _end;
  simdjson::ondemand::field _member;
  std::size_t _position = 0;
  // Whether the member at _position has been taken: the iterator is at its
  // value then.
  bool _taken = false;
};

}  // namespace NEBU

#endif
