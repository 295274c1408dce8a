#include "reconstruction/linetext/KLRecoLineText.hh"

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "reconstruction/model/KLCellText.hh"
#include "reconstruction/model/KLPmtReading.hh"

namespace NEBU {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

constexpr std::string_view kCellsName = "kl_cells";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The reader of the documents refuses nesting beyond 1000 levels.
constexpr int kDeepest = 900;

// Thrown wherever the reading of the module's process cannot be matched.
struct Declined {};

// The one member `name` of an object; none when it lacks it, declined when
// it has two (the reader of the documents keeps the last).
std::optional<element> only_member(const element& object, std::string_view name) {
  std::optional<element> found;
  for (const auto field : simdjson::dom::object(object)) {
    if (field.key != name) continue;
    if (found) throw Declined{};
    found = field.value;
  }
  return found;
}

bool is(const std::optional<element>& value, element_type type) {
  return value && value->type() == type;
}

std::size_t array_size(const std::optional<element>& value) {
  if (!is(value, element_type::ARRAY)) return 0;
  return simdjson::dom::array(*value).size();
}

// The last member of each name, as the reader of the documents keeps it.
std::optional<element> last_member(const element& object, std::string_view name) {
  std::optional<element> found;
  for (const auto field : simdjson::dom::object(object))
    if (field.key == name) found = field.value;
  return found;
}

// An integer member from `lowest` up, as the module's isInt takes it only
// when written as an integer.
int integer(const std::optional<element>& value, std::int64_t lowest) {
  if (!is(value, element_type::INT64)) throw Declined{};
  const std::int64_t read = value->get_int64();
  if (read < lowest || read > std::numeric_limits<int>::max()) throw Declined{};
  return static_cast<int>(read);
}

KLPmtReading reading_of(const KLCellReconstructor& reconstructor, const element& digit, int& cell,
                        int& pmt) {
  if (digit.type() != element_type::OBJECT) throw Declined{};
  cell = integer(last_member(digit, "cell"), std::numeric_limits<int>::min());
  pmt = integer(last_member(digit, "pmt"), 0);
  if (pmt > 1) throw Declined{};
  KLPmtReading reading;
  reading.present = true;
  reading.charge = integer(last_member(digit, "charge_pm"), 1);
  if (const auto saturated = last_member(digit, "saturated")) {
    const int flag = integer(saturated, 0);
    if (flag > 1) throw Declined{};
    reading.saturated = flag == 1;
  }
  if (const auto time = last_member(digit, "time")) {
    if (time->type() == element_type::DOUBLE)
      reading.time = double(time->get_double());
    else if (time->type() == element_type::INT64)
      reading.time = static_cast<double>(std::int64_t(time->get_int64()));
    else
      throw Declined{};
  }
  const auto hits = last_member(digit, "hits");
  if (hits && hits->type() != element_type::ARRAY) throw Declined{};
  reading.noise = reconstructor.noise_only(
      bool(hits), hits && simdjson::dom::array(*hits).size() == 0, reading.charge);
  return reading;
}

// The errors recorded in the line, as SpillSummary lists them; declined
// for any but arrays of strings in sorted members.
void read_errors(const element& root, std::vector<std::string>& errors) {
  const auto recorded = only_member(root, "errors");
  if (!recorded) return;
  if (recorded->type() != element_type::OBJECT) throw Declined{};
  std::string_view previous;
  bool first = true;
  for (const auto field : simdjson::dom::object(*recorded)) {
    if (!first && !(previous < field.key)) throw Declined{};
    first = false;
    previous = field.key;
    if (field.value.type() != element_type::ARRAY) throw Declined{};
    for (const element message : simdjson::dom::array(field.value)) {
      if (message.type() != element_type::STRING) throw Declined{};
      errors.push_back(std::string(field.key) + ": " + std::string(message.get_string().value()));
    }
  }
}

// Walks the line's text, known to be one JSON object, to the places where
// the cells go. Only names without escapes are compared.
class TextWalk {
 public:
  explicit TextWalk(std::string_view text) : _text(text) {}

  std::size_t position() const { return _at; }

  void blank() {
    while (_at < _text.size() &&
           (_text[_at] == ' ' || _text[_at] == '\t' || _text[_at] == '\n' || _text[_at] == '\r'))
      ++_at;
  }
  char peek() {
    blank();
    if (_at >= _text.size()) throw Declined{};
    return _text[_at];
  }
  void expect(char wanted) {
    if (peek() != wanted) throw Declined{};
    ++_at;
  }
  // Whether an object or array goes on: its first item, or a comma, next.
  bool more(char close, bool first) {
    const char next = peek();
    if (next == close) {
      ++_at;
      return false;
    }
    if (!first) expect(',');
    return true;
  }
  // A member's name, raw, and the colon after it.
  std::string_view name() {
    expect('"');
    const std::size_t start = _at;
    while (_at < _text.size() && _text[_at] != '"') {
      if (_text[_at] == '\\') throw Declined{};
      ++_at;
    }
    const std::string_view raw = _text.substr(start, _at - start);
    ++_at;
    expect(':');
    return raw;
  }
  void skip_value() {
    blank();
    if (_at >= _text.size()) throw Declined{};
    const char first = _text[_at];
    if (first == '"') {
      skip_string();
      return;
    }
    if (first != '{' && first != '[') {
      while (_at < _text.size() && !ends_scalar(_text[_at])) ++_at;
      return;
    }
    int depth = 0;
    while (_at < _text.size()) {
      const char next = _text[_at];
      if (next == '"') {
        skip_string();
        continue;
      }
      ++_at;
      if (next == '{' || next == '[') {
        // Deeper than the reader of the documents goes.
        if (++depth > kDeepest) throw Declined{};
      } else if ((next == '}' || next == ']') && --depth == 0) {
        return;
      }
    }
    throw Declined{};
  }

 private:
  void skip_string() {
    ++_at;
    while (_at < _text.size()) {
      const char next = _text[_at++];
      if (next == '\\') {
        ++_at;
      } else if (next == '"') {
        return;
      }
    }
    throw Declined{};
  }

  static bool ends_scalar(char next) {
    return next == ',' || next == '}' || next == ']' || next == ' ' || next == '\t' ||
           next == '\n' || next == '\r';
  }

  std::string_view _text;
  std::size_t _at = 0;
};

}  // namespace

bool KLRecoLineText::read_events(const KLCellReconstructor& reconstructor, const element& root,
                                 Counts& counts) {
  const auto mc_events = only_member(root, "mc_events");
  if (is(mc_events, element_type::ARRAY)) {
    counts.events = array_size(mc_events);
    for (const element event : simdjson::dom::array(*mc_events))
      if (event.type() == element_type::OBJECT)
        counts.kl_hits += array_size(last_member(event, "kl_hits"));
  }
  read_errors(root, counts.errors);
  _cells.clear();
  const auto recon_events = only_member(root, "recon_events");
  if (!recon_events) return false;
  if (recon_events->type() != element_type::ARRAY) throw Declined{};
  std::size_t index = 0;
  bool any = false;
  for (const element entry : simdjson::dom::array(*recon_events)) {
    _cells.emplace_back();
    const std::size_t event = index++;
    if (entry.type() != element_type::OBJECT) throw Declined{};
    const auto kl_event = only_member(entry, "kl_event");
    if (!kl_event) continue;
    if (kl_event->type() != element_type::OBJECT) throw Declined{};
    if (only_member(*kl_event, kCellsName)) throw Declined{};
    const auto kl_digits = only_member(*kl_event, "kl_digits");
    if (!kl_digits) continue;
    if (kl_digits->type() != element_type::OBJECT) throw Declined{};
    const auto kl = only_member(*kl_digits, "kl");
    if (!kl) continue;
    if (kl->type() != element_type::ARRAY) throw Declined{};
    _event.clear();
    for (const element digit : simdjson::dom::array(*kl)) {
      int cell = 0, pmt = 0;
      const KLPmtReading reading = reading_of(reconstructor, digit, cell, pmt);
      _event.add(cell, pmt, reading);
      ++counts.kl_digits;
    }
    std::string& text = _cells.back();
    text.append("\"kl_cells\":{\"kl\":[");
    bool first = true;
    _event.reconstruct(reconstructor, event, [&](const KLCellEstimate& estimate) {
      if (!first) text.push_back(',');
      first = false;
      KLCellText::append(estimate, text);
    });
    text.append("]}");
    any = true;
  }
  return any;
}

bool KLRecoLineText::place_insertions(std::string_view line) {
  _insertions.clear();
  TextWalk walk(line);
  walk.expect('{');
  for (bool first = true; walk.more('}', first); first = false) {
    if (walk.name() != "recon_events") {
      walk.skip_value();
      continue;
    }
    walk.expect('[');
    for (std::size_t entry = 0; walk.more(']', entry == 0); ++entry) {
      if (entry >= _cells.size() || _cells[entry].empty()) {
        walk.skip_value();
        continue;
      }
      walk.expect('{');
      for (bool first_member = true; walk.more('}', first_member); first_member = false) {
        if (walk.name() != "kl_event") {
          walk.skip_value();
          continue;
        }
        walk.expect('{');
        bool placed = false;
        bool empty = true;
        for (bool first_name = true; walk.more('}', first_name); first_name = false) {
          walk.blank();
          const std::size_t start = walk.position();
          const std::string_view name = walk.name();
          empty = false;
          if (!placed && kCellsName < name) {
            _insertions.push_back({start, _cells[entry] + ","});
            placed = true;
          }
          walk.skip_value();
        }
        if (!placed)
          _insertions.push_back({walk.position() - 1, (empty ? "" : ",") + _cells[entry]});
      }
    }
  }
  return true;
}

bool KLRecoLineText::reconstruct(const KLCellReconstructor& reconstructor, std::string_view line,
                                 std::string& output, Counts& counts) {
  counts = Counts();
  if (line.substr(0, kByteOrderMark.size()) == kByteOrderMark) return false;
  // A line of the compact writer holds no control byte, in a string or out.
  for (const char byte : line)
    if (static_cast<unsigned char>(byte) < 0x20) return false;
  try {
    element root;
    if (_parser.parse(line.data(), line.size()).get(root)) return false;
    if (root.type() != element_type::OBJECT) return false;
    if (!read_events(reconstructor, root, counts)) return false;
    place_insertions(line);
  } catch (const Declined&) {
    return false;
  } catch (const std::exception&) {
    // A failure of the reconstruction is recorded by the module's process.
    return false;
  }
  std::size_t copied = 0;
  for (const Insertion& insertion : _insertions) {
    output.append(line.substr(copied, insertion.position - copied));
    output.append(insertion.text);
    copied = insertion.position;
  }
  output.append(line.substr(copied));
  return true;
}

}  // namespace NEBU
