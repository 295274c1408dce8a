#include "digitizer/JsonExcerpt.hh"

#include <cstddef>

#include "framework/library/CompactJsonWriter.hh"

namespace NEBU {

namespace {

constexpr std::size_t kLongest = 60;
const char* const kCut = "...";
constexpr std::size_t kCutLength = 3;

}  // namespace

std::string json_excerpt(const Json::Value& value) {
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
