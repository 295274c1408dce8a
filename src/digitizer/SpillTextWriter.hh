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

class SimdMemberCursor;

// Writes an on-demand parse of a spill as the framework's compact writer
// writes the document that its text converter builds of the same text:
// members sorted as the document's map sorts them (byte by byte, a prefix
// first), integers as they were written, reals and strings through the
// compact writer itself. Every value is read to its end, each once: text
// that does not parse, or that SpillTextRules does not take (two members of
// one name, a subnormal real, nesting beyond kDeepestNesting, a large object
// out of order), throws SpillTextDeclined.
class SpillTextWriter {
 public:
  // A member that the root object gains, its value already written.
  struct AddedMember {
    std::string_view name;
    std::string_view text;
  };

  explicit SpillTextWriter(SpillTextBuffer& text) : _text(text) {}

  // The root object with `added` (sorted by name, none of them among its own
  // members) merged into its members. `order` holds the positions of its
  // members sorted by name, as the spill's first reading found them.
  void write_root(simdjson::ondemand::object root, const std::vector<std::size_t>& order,
                  const std::vector<AddedMember>& added);

  // An integer of the digits' text, written as the compact writer writes it.
  static void append_integer(std::int64_t value, std::string& text);

 private:
  // A member of an object being written: its name, its position in the
  // object and, once written, where its text (name and value) lies.
  struct Member {
    std::string_view name;
    std::size_t position;
    std::size_t begin;
    std::size_t end;
  };

  void write(simdjson::ondemand::value value, std::size_t depth);
  void write_object(simdjson::ondemand::object object, std::size_t depth);
  // The object's members from the cursor's on, the first of them, `name`,
  // found out of order: with those written before, from `first` on in
  // _members, they are written again in sorted order.
  // `start` is where the text of the object's members begins.
  void write_unsorted(SimdMemberCursor& cursor, std::string_view name, std::size_t first,
                      std::size_t start, std::size_t depth);
  void write_array(simdjson::ondemand::array array, std::size_t depth);
  void write_number(simdjson::ondemand::value value);
  void write_string(simdjson::ondemand::value value);
  void write_string(std::string_view value);
  void write_real(double value);
  void write_name(std::string_view name);

  SpillTextBuffer& _text;
  // A real or an escaped string, as the compact writer gives it.
  std::string _piece;
  // The members of the objects being written, innermost last.
  std::vector<Member> _members;
  // The text of members written before their object was found out of
  // order, innermost last.
  std::string _moved;
};

}  // namespace NEBU

#endif
