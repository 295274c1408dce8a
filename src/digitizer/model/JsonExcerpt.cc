#include "digitizer/model/JsonExcerpt.hh"

#include <charconv>
#include <cmath>
#include <cstddef>

#include "framework/library/CompactJsonWriter.hh"

namespace NEBU {

namespace {

constexpr std::size_t kLongest = 60;
const char* const kCut = "...";
constexpr std::size_t kCutLength = 3;

// A real as the shortest text that reads back as the same double, written as
// a spill file from Python gives it: 3.9, not 3.8999999999999999; 3.0, not 3;
// plain digits from 1e-4 up to 1e16, an exponent beyond.
std::string shortest_real(double value) {
  const double size = std::fabs(value);
  const bool exponent = size >= 1e16 || (size != 0.0 && size < 1e-4);
  char text[400];
  const std::to_chars_result written =
      std::to_chars(text, text + sizeof text, value,
                    exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string real(text, written.ptr);
  if (real.find_first_of(".e") == std::string::npos) real += ".0";
  return real;
}

}  // namespace

std::string json_excerpt(const Json::Value& value) {
  if (value.type() == Json::realValue && std::isfinite(value.asDouble()))
    return shortest_real(value.asDouble());
  // The writer escapes everything but printable ASCII, so a byte is a
  // character and a cut never splits one.
  std::string text = CompactJsonWriter::text(value);
  if (text.size() > kLongest) {
    text.resize(kLongest - kCutLength);
    text += kCut;
  }
  return text;
}

}  // namespace NEBU
