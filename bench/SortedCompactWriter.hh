#ifndef ARDONEL_BENCH_SORTEDCOMPACTWRITER_HH
#define ARDONEL_BENCH_SORTEDCOMPACTWRITER_HH

#include <string>
#include <string_view>

#include <simdjson.h>

namespace NEBU {

// The compact text of a parsed document in the bytes of the framework's
// compact writer: members sorted by name (an object already in order is
// written as it comes, without a copy of its members), reals and strings
// written by that writer itself.
// The floor of any job that reads a spill line and writes one back. Members
// of one name that appear twice are all written: jsoncpp keeps the last.
class SortedCompactWriter {
 public:
  // Appends the text of element to text.
  static void append(simdjson::dom::element element, std::string& text);

 private:
  explicit SortedCompactWriter(std::string& text) : _text(text) {}

  void write_element(simdjson::dom::element element);
  void write_array(simdjson::dom::array array);
  void write_object(simdjson::dom::object object);
  static bool in_order(simdjson::dom::object object);
  void write_sorted(simdjson::dom::object object);
  void write_member(std::string_view name, simdjson::dom::element value, bool first);
  template <typename Integer>
  void write_integer(Integer value);

  std::string& _text;
};

}  // namespace NEBU

#endif
