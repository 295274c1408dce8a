#ifndef NEBU_DIGITIZER_SPILLTEXTWRITER_HH
#define NEBU_DIGITIZER_SPILLTEXTWRITER_HH

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "digitizer/SpillTextBuffer.hh"

namespace NEBU {

// Writes a parsed simdjson document as the framework's compact writer
// writes the document that its text converter builds of the same text:
// members sorted as the document's map sorts them (byte by byte, a prefix
// first), integers as they were written, reals and strings through the
// compact writer itself. A value that SpillTextRules does not take (two
// members of one name, a subnormal real) throws SpillTextDeclined.
class SpillTextWriter {
 public:
  // A member that the root object gains, its value already written.
  struct AddedMember {
    std::string_view name;
    std::string_view text;
  };

  explicit SpillTextWriter(SpillTextBuffer& text) : _text(text) {}

  void write(simdjson::dom::element value);
  // The root object with `added` (sorted by name, none of them among its own
  // members) merged into its members.
  void write_root(simdjson::dom::object root, const std::vector<AddedMember>& added);

  // An integer of the digits' text, written as the compact writer writes it.
  static void append_integer(std::int64_t value, std::string& text);

 private:
  struct Member {
    std::string_view name;
    simdjson::dom::element value;
  };

  void write_object(simdjson::dom::object object, const std::vector<AddedMember>& added);
  void write_array(simdjson::dom::array array);
  void write_string(std::string_view value);
  void write_real(double value);
  void write_name(std::string_view name);
  // Sorts the members from `first` on and declines a name given twice.
  void sort_members(std::size_t first);

  SpillTextBuffer& _text;
  // A real or an escaped string, as the compact writer gives it.
  std::string _piece;
  // The members of the objects being written, innermost last.
  std::vector<Member> _members;
};

}  // namespace NEBU

#endif
