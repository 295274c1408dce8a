#ifndef NEBU_FRAMEWORK_LIBRARY_COMPACTJSONWRITER_HH
#define NEBU_FRAMEWORK_LIBRARY_COMPACTJSONWRITER_HH

#include <string>
#include <string_view>

#include <json/json.h>

namespace NEBU {

// The compact JSON text of a document, built straight into a string: the same
// bytes as jsoncpp's Json::writeString with a StreamWriterBuilder whose
// "indentation" is "" and "useSpecialFloats" is true (reals with 17
// significant digits, NaN and Infinity spelt out, text other than printable
// ASCII as \u escapes), at a fraction of its cost.
//
// Comments that values carry are left out: jsoncpp would write them verbatim,
// line breaks included, and an output line of a spill must stay one JSON
// line. For values with comments the text is that of the same builder with
// "commentStyle" "None".
class CompactJsonWriter {
 public:
  // Appends the text of value to text.
  static void append(const Json::Value& value, std::string& text);

  // The text of value alone.
  static std::string text(const Json::Value& value);

  // Appends the text of one real or one string as a value of that type would
  // be written: for writers of other documents with the same bytes.
  static void append_real(double value, std::string& text);
  static void append_string(std::string_view value, std::string& text);
  // The text that append_real writes for a real read from the text `read`:
  // `read` itself where it already is that text, else the text written
  // into `room`. Told without writing the text when `read` is in the
  // positional form of 17 significant digits, trailing zeros dropped, of a
  // real of the range that the exact integer arithmetic serves, or zero.
  static std::string_view real_text(double value, std::string_view read, std::string& room);

 private:
  explicit CompactJsonWriter(std::string& text) : _text(text) {}

  void write_value(const Json::Value& value);
  void write_array(const Json::Value& array);
  void write_object(const Json::Value& object);
  void write_string(const char* begin, const char* end);
  void write_escaped(const char*& current, const char* end);
  void write_code_point(unsigned code_point);
  void write_hex_escape(unsigned code_unit);
  void write_real(double value);
  template <typename Integer>
  void write_integer(Integer value);

  std::string& _text;
};

}  // namespace NEBU

#endif
