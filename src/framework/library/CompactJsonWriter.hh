#ifndef NEBU_FRAMEWORK_LIBRARY_COMPACTJSONWRITER_HH
#define NEBU_FRAMEWORK_LIBRARY_COMPACTJSONWRITER_HH

#include <cstdint>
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
  // The same text written at `out` (kRealRoom bytes); gives its end.
  static char* real_text(double value, char* out);
  static void append_string(std::string_view value, std::string& text);
  // The text that append_real writes for a real read from the text `read`:
  // `read` itself where it already is that text, else the text written
  // into `room`. Told without writing the text when `read` is in the
  // positional form of 17 significant digits, trailing zeros dropped, of a
  // real of the range that the exact integer arithmetic serves, or zero.
  static std::string_view real_text(double value, std::string_view read, std::string& room);

  // A real's text read in the positional form "<whole>.<fraction>": its
  // significant digits as one integer, trailing zeros included, how many
  // there are (none when the text has zeros that append_real does not
  // write: leading ones, or trailing ones but the ".0" of a whole number),
  // and the decimal exponent of the first.
  struct PositionalDigits {
    std::uint64_t digits = 0;
    int count = 0;
    int exponent = 0;
  };
  // Room for the text of any real.
  static constexpr std::size_t kRealRoom = 32;
  // The reals whose digits come from exact integer arithmetic: 5^27 and a
  // 53-bit significand fit in 128 bits. The others go to to_chars.
  static constexpr double kSmallestExactReal = 1e-10;
  static constexpr double kPastExactReals = 1e17;
  // Whether the magnitude of a real is in the range that real_text tells
  // from the read digits alone.
  static bool exact_range(double magnitude) {
    return magnitude >= kSmallestExactReal && magnitude < kPastExactReals;
  }
  // For a real of exact_range read from positional text with the value's
  // sign: nullptr when append_real writes that text itself, else the end
  // of what it writes, written at `out` (kRealRoom bytes).
  static char* positional_real_text(double value, const PositionalDigits& read, char* out);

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
