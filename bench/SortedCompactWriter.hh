#ifndef ARDONEL_BENCH_SORTEDCOMPACTWRITER_HH
#define ARDONEL_BENCH_SORTEDCOMPACTWRITER_HH

#include <string>

#include <simdjson.h>

namespace NEBU {

// The compact text of a parsed document in the bytes of the framework's
// compact writer: members sorted by name, reals with 17 significant digits
// (".0" after a whole one), text other than printable ASCII as \u escapes.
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
  void write_string(std::string_view string);
  void write_escaped(const char*& current);
  void write_hex_escape(unsigned code_unit);
  void write_real(double value);
  template <typename Integer>
  void write_integer(Integer value);

  std::string& _text;
};

}  // namespace NEBU

#endif
