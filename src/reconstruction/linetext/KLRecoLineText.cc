#include "reconstruction/linetext/KLRecoLineText.hh"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

#include "reconstruction/model/KLCellText.hh"
#include "reconstruction/model/KLPmtReading.hh"

namespace NEBU {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

constexpr std::string_view kCellsName = "kl_cells";
constexpr std::string_view kReconEvents = "\"recon_events\"";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The reader of the documents refuses nesting beyond 1000 levels.
constexpr int kDeepest = 900;

// Thrown wherever the reading of the module's process cannot be matched.
struct Declined {};

bool is(const std::optional<element>& value, element_type type) {
  return value && value->type() == type;
}

// The one member `name` of an object; none when it lacks it, declined when
// it has two.
std::optional<element> only_member(const element& object, std::string_view name) {
  std::optional<element> found;
  for (const auto field : simdjson::dom::object(object)) {
    if (field.key != name) continue;
    if (found) throw Declined{};
    found = field.value;
  }
  return found;
}

std::size_t array_size(const std::optional<element>& value) {
  return is(value, element_type::ARRAY) ? simdjson::dom::array(*value).size() : 0;
}

// A member of an object whose later namesake the reader of the documents
// would keep instead.
std::optional<element> last_member(const element& object, std::string_view name) {
  std::optional<element> found;
  for (const auto field : simdjson::dom::object(object))
    if (field.key == name) found = field.value;
  return found;
}

// Walks the text of a line, known to be JSON when it is read at all, with
// every name compared as it stands: a name with an escape is declined.
class TextWalk {
 public:
  TextWalk(std::string_view text, std::size_t at) : _text(text), _at(at) {}

  std::size_t position() const { return _at; }
  bool at_end() {
    blank();
    return _at == _text.size();
  }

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
  // Whether an object or an array goes on: its first item, or a comma,
  // next; past its end otherwise.
  bool more(char close, bool first) {
    if (peek() == close) {
      ++_at;
      return false;
    }
    if (!first) expect(',');
    return true;
  }
  // A member's name and the colon after it.
  std::string_view name() {
    expect('"');
    const std::size_t start = _at;
    const std::size_t end = _text.find('"', start);
    if (end == std::string_view::npos) throw Declined{};
    const std::string_view raw = _text.substr(start, end - start);
    if (raw.find('\\') != std::string_view::npos) throw Declined{};
    _at = end + 1;
    expect(':');
    return raw;
  }
  // A number, true, false or null, as it stands.
  std::string_view scalar() {
    blank();
    const std::size_t start = _at;
    while (_at < _text.size() && !ends_scalar(_text[_at])) ++_at;
    if (_at == start) throw Declined{};
    return _text.substr(start, _at - start);
  }
  bool null_next() {
    if (peek() != 'n') return false;
    if (scalar() != "null") throw Declined{};
    return true;
  }
  void skip_value() {
    const char first = peek();
    if (first == '"') {
      skip_string();
      return;
    }
    if (first != '{' && first != '[') {
      scalar();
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
        if (++depth > kDeepest) throw Declined{};
      } else if ((next == '}' || next == ']') && --depth == 0) {
        return;
      }
    }
    throw Declined{};
  }

 private:
  static bool ends_scalar(char next) {
    return next == ',' || next == '}' || next == ']' || next == ' ' || next == '\t' ||
           next == '\n' || next == '\r';
  }
  // Past the closing quote: the first quote after the opening one that an
  // even number of backslashes precedes.
  void skip_string() {
    std::size_t from = _at + 1;
    while (true) {
      const std::size_t quote = _text.find('"', from);
      if (quote == std::string_view::npos) throw Declined{};
      std::size_t backslashes = 0;
      while (quote - backslashes > from && _text[quote - backslashes - 1] == '\\') ++backslashes;
      if (backslashes % 2 == 0) {
        _at = quote + 1;
        return;
      }
      from = quote + 1;
    }
  }

  std::string_view _text;
  std::size_t _at;
};

// An integer from `lowest` to the int range, written as an integer.
int integer(std::string_view text, std::int64_t lowest) {
  std::int64_t read = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), read);
  if (error != std::errc() || end != text.data() + text.size() || read < lowest ||
      read > std::numeric_limits<int>::max())
    throw Declined{};
  return static_cast<int>(read);
}

// A number, the nearest double to its text as the reader of the documents
// takes it; true, false, null or a special spelling are declined.
double real(std::string_view text) {
  if (text.empty() || !(text[0] == '-' || (text[0] >= '0' && text[0] <= '9'))) throw Declined{};
  double read = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), read);
  if (error != std::errc() || end != text.data() + text.size()) throw Declined{};
  return read;
}

// Each name once: the reader of the documents keeps the last of two.
class Names {
 public:
  void seen(bool& flag) {
    if (flag) throw Declined{};
    flag = true;
  }
};

// One digit of "kl", read from its text.
KLPmtReading read_digit(const KLCellReconstructor& reconstructor, TextWalk& walk, int& cell,
                        int& pmt) {
  walk.expect('{');
  bool has_cell = false, has_pmt = false, has_charge = false, has_saturated = false,
       has_time = false, has_hits = false, hits_empty = false;
  KLPmtReading reading;
  reading.present = true;
  Names names;
  for (bool first = true; walk.more('}', first); first = false) {
    const std::string_view name = walk.name();
    if (name == "cell") {
      names.seen(has_cell);
      cell = integer(walk.scalar(), std::numeric_limits<int>::min());
    } else if (name == "pmt") {
      names.seen(has_pmt);
      pmt = integer(walk.scalar(), 0);
      if (pmt > 1) throw Declined{};
    } else if (name == "charge_pm") {
      names.seen(has_charge);
      reading.charge = integer(walk.scalar(), 1);
    } else if (name == "saturated") {
      names.seen(has_saturated);
      const int flag = integer(walk.scalar(), 0);
      if (flag > 1) throw Declined{};
      reading.saturated = flag == 1;
    } else if (name == "time") {
      names.seen(has_time);
      reading.time = real(walk.scalar());
    } else if (name == "hits") {
      names.seen(has_hits);
      if (walk.peek() != '[') throw Declined{};
      TextWalk inside = walk;
      inside.expect('[');
      hits_empty = inside.peek() == ']';
      walk.skip_value();
    } else {
      walk.skip_value();
    }
  }
  if (!has_cell || !has_pmt || !has_charge) throw Declined{};
  reading.noise = reconstructor.noise_only(has_hits, hits_empty, reading.charge);
  return reading;
}

// Where "recon_events" of the root object begins: the last such name whose
// quote follows a comma or the root's brace, found from the end, as the
// document's last member of that name counts. Whether it is the root's is
// known only once the walk from it ends at the line's end.
std::size_t recon_events_name(std::string_view line) {
  std::size_t found = line.rfind(kReconEvents);
  while (found != std::string_view::npos) {
    std::size_t before = found;
    while (before > 0 &&
           (line[before - 1] == ' ' || line[before - 1] == '\t' || line[before - 1] == '\r'))
      --before;
    if (before > 0 && (line[before - 1] == ',' || line[before - 1] == '{')) return found;
    if (found == 0) break;
    found = line.rfind(kReconEvents, found - 1);
  }
  throw Declined{};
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

}  // namespace

void KLRecoLineText::read_whole(std::string_view line, Counts& counts) {
  if (line.substr(0, kByteOrderMark.size()) == kByteOrderMark) throw Declined{};
  // A line of the compact writer holds no control byte, in a string or out.
  for (const char byte : line)
    if (static_cast<unsigned char>(byte) < 0x20) throw Declined{};
  element root;
  if (_parser.parse(line.data(), line.size()).get(root)) throw Declined{};
  if (root.type() != element_type::OBJECT) throw Declined{};
  only_member(root, "recon_events");
  const auto mc_events = only_member(root, "mc_events");
  if (is(mc_events, element_type::ARRAY)) {
    counts.events = array_size(mc_events);
    for (const element event : simdjson::dom::array(*mc_events))
      if (event.type() == element_type::OBJECT)
        counts.kl_hits += array_size(last_member(event, "kl_hits"));
  }
  read_errors(root, counts.errors);
}

void KLRecoLineText::read_recon_events(const KLCellReconstructor& reconstructor,
                                       std::string_view line, Counts& counts) {
  _cells.clear();
  _insertions.clear();
  TextWalk walk(line, recon_events_name(line));
  walk.name();
  walk.expect('[');
  for (std::size_t entry = 0; walk.more(']', entry == 0); ++entry) {
    if (walk.null_next()) continue;
    walk.expect('{');
    bool has_event = false;
    Names names;
    for (bool first = true; walk.more('}', first); first = false) {
      if (walk.name() != "kl_event") {
        walk.skip_value();
        continue;
      }
      names.seen(has_event);
      if (walk.null_next()) continue;
      walk.expect('{');
      std::optional<Insertion> insertion;
      bool has_digits = false, has_any = false, read = false;
      std::size_t cells_start = 0;
      for (bool first_name = true; walk.more('}', first_name); first_name = false) {
        walk.blank();
        const std::size_t start = walk.position();
        const std::string_view name = walk.name();
        if (name == kCellsName) throw Declined{};
        if (!insertion && kCellsName < name) insertion = Insertion{start, true, false, 0, 0};
        has_any = true;
        if (name != "kl_digits") {
          walk.skip_value();
          continue;
        }
        names.seen(has_digits);
        if (walk.null_next()) continue;
        walk.expect('{');
        bool has_kl = false;
        for (bool first_digits = true; walk.more('}', first_digits); first_digits = false) {
          if (walk.name() != "kl") {
            walk.skip_value();
            continue;
          }
          names.seen(has_kl);
          walk.expect('[');
          _event.clear();
          for (bool first_digit = true; walk.more(']', first_digit); first_digit = false) {
            int cell = 0, pmt = 0;
            const KLPmtReading reading = read_digit(reconstructor, walk, cell, pmt);
            _event.add(cell, pmt, reading);
            ++counts.kl_digits;
          }
          cells_start = _cells.size();
          _cells.append("\"kl_cells\":{\"kl\":[");
          bool first_cell = true;
          _event.reconstruct(reconstructor, entry, [&](const KLCellEstimate& estimate) {
            if (!first_cell) _cells.push_back(',');
            first_cell = false;
            KLCellText::append(estimate, _cells);
          });
          _cells.append("]}");
          read = true;
        }
      }
      if (!read) continue;
      if (!insertion) insertion = Insertion{walk.position() - 1, false, has_any, 0, 0};
      insertion->cells_start = cells_start;
      insertion->cells_end = _cells.size();
      _insertions.push_back(*insertion);
    }
  }
  // The rest of the root object, which must end the line.
  for (bool first = false; walk.more('}', first);) {
    walk.name();
    walk.skip_value();
  }
  if (!walk.at_end()) throw Declined{};
}

bool KLRecoLineText::reconstruct(const KLCellReconstructor& reconstructor, std::string_view line,
                                 bool digitized, std::string& output, Counts& counts) {
  counts = Counts();
  try {
    if (!digitized) read_whole(line, counts);
    read_recon_events(reconstructor, line, counts);
  } catch (const Declined&) {
    return false;
  } catch (const std::exception&) {
    // A failure of the reconstruction is recorded by the module's process.
    return false;
  }
  if (_insertions.empty()) return false;
  std::size_t copied = 0;
  for (const Insertion& insertion : _insertions) {
    output.append(line.substr(copied, insertion.position - copied));
    if (insertion.after_member) output.push_back(',');
    output.append(_cells, insertion.cells_start, insertion.cells_end - insertion.cells_start);
    if (insertion.before_member) output.push_back(',');
    copied = insertion.position;
  }
  output.append(line.substr(copied));
  return true;
}

}  // namespace NEBU
