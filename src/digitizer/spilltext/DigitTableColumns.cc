/*
 * Flattens digit lines, one JSON spill each, into column vectors that grow row by row.
 * DigitTableColumns::read clears the columns and hands the lines in order to a SpillReader, which
 * parses a line, appends the spill's row and then takes its events in turn. An event's hits come
 * before its digits, because a digit's links become hit rows by means of the event's first hit row
 * and hit count. The running row numbers carry over from line to line. Anything doubtful throws
 * Declined at whatever depth it is found, and read then drops the whole block.
 */
#include "digitizer/spilltext/DigitTableColumns.hh"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include <simdjson.h>

namespace NEBU {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Thrown wherever the run control's reading cannot be matched for sure.
struct Declined {};

// Marks an integer that is absent or of another type, and in the links' hit column a link to no
// hit of its event.
constexpr std::int64_t kNoInteger = -1;
// An integer of this size or less is a double exactly, so that a share
// divides as the run control's exact division of two integers rounds.
constexpr std::int64_t kExactInteger = std::int64_t{1} << 53;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// One slot per name, in the order of the names asked for, so callers index the result by position
// and must keep both lists in step.
template <std::size_t N>
using Found = std::array<std::optional<element>, N>;

// The members of object named names, each the last of its name, as a JSON
// reader that keeps one value per name has it.
template <std::size_t N>
Found<N> members_of(const element& value, const std::array<std::string_view, N>& names) {
  // An absent name leaves its slot empty, while an explicit null fills it with an element of null
  // type. A value that is no object leaves all slots empty, so nested look-ups need no type check
  // at each level.
  Found<N> found;
  if (value.type() != element_type::OBJECT) return found;
  for (const auto field : simdjson::dom::object(value)) {
    for (std::size_t position = 0; position < N; ++position) {
      if (field.key == names[position]) found[position] = field.value;
    }
  }
  return found;
}

// False for an empty optional too, so a caller may dereference the value once this holds.
bool is(const std::optional<element>& value, element_type type) {
  return value && value->type() == type;
}

// Calls step with each item of an array member; with none for anything else.
template <class Step>
void for_each_item(const std::optional<element>& value, Step&& step) {
  if (!is(value, element_type::ARRAY)) return;
  for (const element item : simdjson::dom::array(*value)) step(item);
}

bool has_items(const std::optional<element>& value) {
  if (!is(value, element_type::ARRAY)) return false;
  const simdjson::dom::array listed(*value);
  return listed.begin() != listed.end();
}

// The listed elements are handles into the parser's document, not copies of its values: they are
// good only until the next line is parsed.
void list_items(const std::optional<element>& value, std::vector<element>& listed) {
  listed.clear();
  for_each_item(value, [&](const element& item) { listed.push_back(item); });
}

template <class... Columns>
void clear_columns(Columns&... columns) {
  (columns.clear(), ...);
}

// An integer member as an integer column holds it: -1 for anything else.
std::int64_t integer_or_none(const std::optional<element>& value) {
  // The parser gives the unsigned type only to integers above the signed 64-bit range, so this is
  // an integer the column cannot hold, not a missing one.
  if (is(value, element_type::UINT64)) throw Declined{};
  return is(value, element_type::INT64) ? std::int64_t(value->get_int64()) : kNoInteger;
}

// A member that must be an integer.
std::int64_t integer(const std::optional<element>& value) {
  if (!is(value, element_type::INT64)) throw Declined{};
  return std::int64_t(value->get_int64());
}

template <class Integer>
Integer within(std::int64_t value) {
  // The check comes before the cast, which would otherwise change the number silently: for an
  // 8-bit column 127 passes and 128 declines the block.
  if (value < std::numeric_limits<Integer>::min() || value > std::numeric_limits<Integer>::max())
    throw Declined{};
  return static_cast<Integer>(value);
}

// A number as a real column holds it: NaN for anything else (true too).
double real(const std::optional<element>& value) {
  if (!value) return std::numeric_limits<double>::quiet_NaN();
  switch (value->type()) {
    case element_type::DOUBLE:
      return double(value->get_double());
    case element_type::INT64:
      return static_cast<double>(std::int64_t(value->get_int64()));
    case element_type::UINT64:
      return static_cast<double>(std::uint64_t(value->get_uint64()));
    default:
      return std::numeric_limits<double>::quiet_NaN();
  }
}

// Whether a value is what the run control counts true: a recorded errors
// member that holds anything.
bool holds_anything(const std::optional<element>& value) {
  if (!value) return false;
  switch (value->type()) {
    case element_type::OBJECT:
      return simdjson::dom::object(*value).begin() != simdjson::dom::object(*value).end();
    case element_type::ARRAY:
      return simdjson::dom::array(*value).begin() != simdjson::dom::array(*value).end();
    case element_type::STRING:
      return !std::string_view(value->get_string()).empty();
    case element_type::INT64:
      return std::int64_t(value->get_int64()) != 0;
    // An unsigned element lies above the signed range, so it cannot be zero.
    case element_type::UINT64:
      return true;
    case element_type::DOUBLE:
      return double(value->get_double()) != 0.0;
    case element_type::BOOL:
      return bool(value->get_bool());
    default:
      return false;
  }
}

// Whether a value equals 1, as true and 1.0 do.
bool equals_one(const std::optional<element>& value) {
  if (is(value, element_type::BOOL)) return bool(value->get_bool());
  if (is(value, element_type::INT64)) return std::int64_t(value->get_int64()) == 1;
  if (is(value, element_type::DOUBLE)) return double(value->get_double()) == 1.0;
  // An unsigned element, too large to be 1, ends here along with strings, nulls, lists, objects
  // and absent members.
  return false;
}

// Reads one spill at a time into the columns.
class SpillReader {
 public:
  // The row counts start at the rows written before this block, so that links name rows of the
  // whole table and not of the block.
  SpillReader(simdjson::dom::parser& parser, DigitTableColumns::Spills& spills,
              DigitTableColumns::Hits& hits, DigitTableColumns::Digits& digits,
              DigitTableColumns::Links& links, DigitTableColumns::Cells& cells,
              DigitTableColumns::Members& members, std::int64_t hit_rows, std::int64_t digit_rows)
      : _parser(parser),
        _spills(spills),
        _hits(hits),
        _digits(digits),
        _links(links),
        _cells(cells),
        _members(members),
        _hit_rows(hit_rows),
        _digit_rows(digit_rows) {}

  void read(std::string_view line, std::int64_t spill) {
    // Tested before the parse, so the line is declined whatever the parser itself would do with
    // the mark.
    if (line.substr(0, kByteOrderMark.size()) == kByteOrderMark) throw Declined{};
    element document;
    // The parser copies the line into a padded buffer of its own, so the view needs no spare bytes
    // behind it. This parse also ends the life of the elements listed for the spill before.
    if (_parser.parse(line.data(), line.size()).get(document)) throw Declined{};
    if (document.type() != element_type::OBJECT) throw Declined{};
    const auto found = members_of<5>(
        document, {"run_number", "spill_number", "errors", "mc_events", "recon_events"});
    _spills.spill.push_back(spill);
    _spills.run_number.push_back(integer_or_none(found[0]));
    _spills.spill_number.push_back(integer_or_none(found[1]));
    _spills.has_errors.push_back(holds_anything(found[2]));
    list_items(found[3], _mc_events);
    list_items(found[4], _recon_events);
    // The longer list sets the count, so an event found in only one list is still read. With three
    // simulated and two reconstructed events, the third gives hits but no digits; the other way
    // round, its digits have a hit count of 0 and their links all get -1.
    const std::size_t events = std::max(_mc_events.size(), _recon_events.size());
    for (std::size_t event = 0; event < events; ++event) {
      // Taken before read_hits moves the count on: with 10 rows so far and 4 hits in this event,
      // the event's hit 2 is row 12, while the count afterwards stands at 14.
      const std::int64_t first_hit_row = _hit_rows;
      const std::size_t hit_count =
          event < _mc_events.size() ? read_hits(_mc_events[event], spill, event) : 0;
      if (event < _recon_events.size())
        read_digits(_recon_events[event], spill, event, first_hit_row, hit_count);
    }
  }

 private:
  std::size_t read_hits(const element& mc_event, std::int64_t spill, std::size_t event) {
    std::size_t number = 0;
    // An item that is no object still gets a row, with cell -1 and NaN for its reals. Skipping it
    // would shift the hits after it away from the indices that the links use.
    for_each_item(members_of<1>(mc_event, {"kl_hits"})[0], [&](const element& kl_hit) {
      const auto hit =
          members_of<5>(kl_hit, {"channel_id", "energy_deposited", "position", "time", "momentum"});
      _hits.spill.push_back(spill);
      _hits.event.push_back(within<std::int32_t>(static_cast<std::int64_t>(event)));
      _hits.hit.push_back(within<std::int32_t>(static_cast<std::int64_t>(number)));
      const auto cell = hit[0] ? members_of<1>(*hit[0], {"cell"})[0] : std::nullopt;
      _hits.cell.push_back(within<std::int32_t>(integer_or_none(cell)));
      _hits.energy.push_back(real(hit[1]));
      read_vector(hit[2], _hits.x, _hits.y, _hits.z);
      _hits.time.push_back(real(hit[3]));
      read_vector(hit[4], _hits.px, _hits.py, _hits.pz);
      ++number;
    });
    _hit_rows += static_cast<std::int64_t>(number);
    return number;
  }

  // Pushes one value onto each of the three columns even when the vector is missing, since the
  // columns of a table must stay equally long.
  static void read_vector(const std::optional<element>& value, std::vector<double>& x,
                          std::vector<double>& y, std::vector<double>& z) {
    const auto axes = value ? members_of<3>(*value, {"x", "y", "z"}) : Found<3>{};
    x.push_back(real(axes[0]));
    y.push_back(real(axes[1]));
    z.push_back(real(axes[2]));
  }

  void read_digits(const element& recon_event, std::int64_t spill, std::size_t event,
                   std::int64_t first_hit_row, std::size_t hit_count) {
    // Each step down yields nothing if its parent is absent or no object, so an event without this
    // path simply has no digits and no cells.
    const auto kl_event = members_of<1>(recon_event, {"kl_event"})[0];
    const auto kl_digits = kl_event ? members_of<1>(*kl_event, {"kl_digits"})[0] : std::nullopt;
    const auto kl = kl_digits ? members_of<1>(*kl_digits, {"kl"})[0] : std::nullopt;
    const auto kl_cells = kl_event ? members_of<1>(*kl_event, {"kl_cells"})[0] : std::nullopt;
    read_cells(kl_cells ? members_of<1>(*kl_cells, {"kl"})[0] : std::nullopt, spill, event);
    for_each_item(kl, [&](const element& digit) {
      // Stricter than for hits: a digit that is no object declines the block instead of giving a
      // row of blanks.
      if (digit.type() != element_type::OBJECT) throw Declined{};
      const auto found = members_of<7>(
          digit, {"cell", "pmt", "charge_pm", "charge_mm", "saturated", "time", "hits"});
      _members.digits = true;
      // Presence alone counts: a member that is null sets the flag too, though its column then
      // gets the value for nothing.
      _members.saturated = _members.saturated || found[4];
      _members.time = _members.time || found[5];
      _members.links = _members.links || found[6];
      _digits.spill.push_back(spill);
      _digits.event.push_back(within<std::int32_t>(static_cast<std::int64_t>(event)));
      _digits.cell.push_back(within<std::int32_t>(integer(found[0])));
      _digits.pmt.push_back(within<std::int8_t>(integer(found[1])));
      _digits.charge_pm.push_back(within<std::int32_t>(integer(found[2])));
      _digits.charge_mm.push_back(within<std::int32_t>(integer(found[3])));
      _digits.saturated.push_back(equals_one(found[4]));
      _digits.time.push_back(real(found[5]));
      // True when the links are absent, no list or an empty list, so a file without truth links
      // has it set for each digit.
      _digits.noise_only.push_back(!has_items(found[6]));
      // Must run before the digit count moves on, because read_links writes the current count as
      // the row of the digit its links belong to.
      read_links(found[6], first_hit_row, hit_count);
      ++_digit_rows;
    });
  }

  // An event's cells: none unless they are a list, as the export reads them.
  void read_cells(const std::optional<element>& kl, std::int64_t spill, std::size_t event) {
    if (!is(kl, element_type::ARRAY)) return;
    // Set even for an empty list, so a block can carry cells and yet have no cell rows.
    _members.cells = true;
    for_each_item(kl, [&](const element& cell) {
      if (cell.type() != element_type::OBJECT) throw Declined{};
      const auto found = members_of<15>(
          cell, {"cell", "energy", "energy_error", "pmts", "single_pmt", "along_ratio",
                 "along_ratio_error", "along_time", "along_time_error", "x", "y", "z", "time",
                 "saturated", "noise_only"});
      _cells.spill.push_back(spill);
      _cells.event.push_back(within<std::int32_t>(static_cast<std::int64_t>(event)));
      _cells.cell.push_back(within<std::int32_t>(integer(found[0])));
      _cells.energy.push_back(real(found[1]));
      _cells.energy_error.push_back(real(found[2]));
      _cells.pmts.push_back(within<std::int8_t>(integer(found[3])));
      // Unlike the number of pmts above, this one may be absent or null and then reads -1.
      _cells.single_pmt.push_back(within<std::int8_t>(integer_or_none(found[4])));
      _cells.along_ratio.push_back(real(found[5]));
      _cells.along_ratio_error.push_back(real(found[6]));
      _cells.along_time.push_back(real(found[7]));
      _cells.along_time_error.push_back(real(found[8]));
      _cells.x.push_back(real(found[9]));
      _cells.y.push_back(real(found[10]));
      _cells.z.push_back(real(found[11]));
      _cells.time.push_back(real(found[12]));
      _cells.saturated.push_back(equals_one(found[13]));
      _cells.noise_only.push_back(equals_one(found[14]));
    });
  }

  // A digit's links: the photoelectron count of each first, for their sum.
  void read_links(const std::optional<element>& links, std::int64_t first_hit_row,
                  std::size_t hit_count) {
    // Marks where this digit's rows begin, since the column already holds the links of the digits
    // before it.
    const std::size_t first = _links.npe.size();
    std::int64_t total = 0;
    for_each_item(links, [&](const element& link) {
      if (link.type() != element_type::OBJECT) throw Declined{};
      const auto found = members_of<2>(link, {"hit", "npe"});
      const std::int64_t npe = integer(found[1]);
      // Signed overflow would be undefined behaviour, so the addition is checked as it is made.
      if (__builtin_add_overflow(total, npe, &total)) throw Declined{};
      const std::int64_t hit = integer(found[0]);
      _links.digit.push_back(_digit_rows);
      // The index counts within the event and is shifted to a table row; one that is negative or
      // not below the hit count keeps its link row but names no hit.
      _links.hit.push_back(0 <= hit && static_cast<std::uint64_t>(hit) < hit_count
                               ? first_hit_row + hit
                               : kNoInteger);
      _links.npe.push_back(npe);
    });
    if (total < -kExactInteger || total > kExactInteger) throw Declined{};
    // A second pass, as a share needs the finished total: counts of 3 and 1 give 0.75 and 0.25. It
    // brings the share column level with the other link columns again.
    for (std::size_t row = first; row < _links.npe.size(); ++row) {
      const std::int64_t npe = _links.npe[row];
      // The total alone does not bound its terms, since counts of opposite sign can cancel: 2^53 +
      // 1 and -2^53 add up to 1.
      if (npe < -kExactInteger || npe > kExactInteger) throw Declined{};
      // A total of zero, as when all counts are zero, gives shares of 0 instead of a division by
      // zero.
      _links.share.push_back(total ? static_cast<double>(npe) / static_cast<double>(total) : 0.0);
    }
  }

  simdjson::dom::parser& _parser;
  // Kept as members so that their room is reused from spill to spill.
  std::vector<element> _mc_events;
  std::vector<element> _recon_events;
  DigitTableColumns::Spills& _spills;
  DigitTableColumns::Hits& _hits;
  DigitTableColumns::Digits& _digits;
  DigitTableColumns::Links& _links;
  DigitTableColumns::Cells& _cells;
  DigitTableColumns::Members& _members;
  // Row numbers that the next hit and the next digit will get.
  std::int64_t _hit_rows;
  std::int64_t _digit_rows;
};

}  // namespace

bool DigitTableColumns::read(const std::vector<std::string_view>& lines, std::int64_t first_spill,
                             std::int64_t first_hit_row, std::int64_t first_digit_row) {
  // The columns hold one block at a time, so what the accessors returned before now shows the new
  // rows. No lines at all give empty columns and true.
  clear();
  SpillReader reader(_parser, _spills, _hits, _digits, _links, _cells, _members, first_hit_row,
                     first_digit_row);
  std::int64_t spill = first_spill;
  try {
    for (const std::string_view line : lines) reader.read(line, spill++);
  } catch (const Declined&) {
    // Rows of earlier lines, and of the failing line up to the failure, are already in the columns
    // and must go too.
    clear();
    return false;
  } catch (const simdjson::simdjson_error&) {
    clear();
    return false;
  }
  return true;
}

// The columns keep their room: the next block is about as long.
void DigitTableColumns::clear() {
  // A column added to a table must be listed here as well, or it would keep the rows of the block
  // before and no longer match its neighbours in length.
  clear_columns(_spills.spill, _spills.run_number, _spills.spill_number, _spills.has_errors);
  clear_columns(_hits.spill, _hits.event, _hits.hit, _hits.cell, _hits.energy, _hits.x, _hits.y,
                _hits.z, _hits.time, _hits.px, _hits.py, _hits.pz);
  clear_columns(_digits.spill, _digits.event, _digits.cell, _digits.pmt, _digits.charge_pm,
                _digits.charge_mm, _digits.saturated, _digits.time, _digits.noise_only);
  clear_columns(_links.digit, _links.hit, _links.npe, _links.share);
  clear_columns(_cells.spill, _cells.event, _cells.cell, _cells.energy, _cells.energy_error,
                _cells.pmts, _cells.single_pmt, _cells.along_ratio, _cells.along_ratio_error,
                _cells.along_time, _cells.along_time_error, _cells.x, _cells.y, _cells.z,
                _cells.time, _cells.saturated, _cells.noise_only);
  // The flags are only ever switched on while reading, so they have to be reset for each block.
  _members = Members();
}

}  // namespace NEBU
