/*
 * Writes one cell estimate onto the end of a string as a compact JSON object. KLCellText::append
 * makes a Members, whose constructor puts the opening brace, whose calls each add a name with its
 * value, and whose destructor puts the closing brace as append returns. An optional estimate
 * without a value is left out, name included.
 */
#include "reconstruction/model/KLCellText.hh"

#include <charconv>
#include <optional>
#include <string_view>

#include "framework/library/CompactJsonWriter.hh"

namespace NEBU {

namespace {

// The members of one object, each name given with its quotes and colon.
class Members {
 public:
  explicit Members(std::string& text) : _text(text) { _text.push_back('{'); }
  ~Members() { _text.push_back('}'); }

  void real(std::string_view name, double value) {
    open(name);
    CompactJsonWriter::append_real(value, _text);
  }
  void real(std::string_view name, const std::optional<double>& value) {
    if (value) real(name, *value);
  }
  void integer(std::string_view name, int value) {
    open(name);
    // An int takes at most 11 characters, as -2147483648 does, so to_chars has room enough and its
    // error code is not looked at.
    char digits[16];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    _text.append(digits, written.ptr);
  }

 private:
  void open(std::string_view name) {
    // The comma goes before a member, not after it, so a member left out anywhere leaves no stray
    // comma.
    if (!_first) _text.push_back(',');
    _first = false;
    _text.append(name);
  }

  std::string& _text;
  bool _first = true;
};

}  // namespace

// The names in the order the document's map holds them.
void KLCellText::append(const KLCellEstimate& estimate, std::string& text) {
  Members members(text);
  members.real("\"along_ratio\":", estimate.along_ratio);
  members.real("\"along_ratio_error\":", estimate.along_ratio_error);
  members.real("\"along_time\":", estimate.along_time);
  members.real("\"along_time_error\":", estimate.along_time_error);
  members.integer("\"cell\":", estimate.cell);
  members.real("\"energy\":", estimate.energy);
  members.real("\"energy_error\":", estimate.energy_error);
  members.integer("\"noise_only\":", estimate.noise_only ? 1 : 0);
  members.integer("\"pmts\":", estimate.pmts);
  members.integer("\"saturated\":", estimate.saturated ? 1 : 0);
  if (estimate.single_pmt) members.integer("\"single_pmt\":", *estimate.single_pmt);
  members.real("\"time\":", estimate.time);
  members.real("\"x\":", estimate.x);
  members.real("\"y\":", estimate.y);
  members.real("\"z\":", estimate.z);
}

}  // namespace NEBU
