#include "digitizer/spilltext/MisplacedKLHitScan.hh"

#include <algorithm>
#include <cmath>
#include <utility>

#include "digitizer/spilltext/SimdMemberName.hh"
#include "digitizer/spilltext/SimdNumber.hh"
#include "digitizer/spilltext/SpillTextDeclined.hh"

namespace NEBU {

namespace {

using simdjson::ondemand::json_type;
using simdjson::ondemand::number_type;
using simdjson::ondemand::value;

// Well within the nesting the interpreter's decoder reaches before it
// raises: a full parse refuses an array or object with members this deep,
// the spill being the first level.
constexpr std::size_t kMaxDepth = 200;

// The walk counts the levels itself; the parser's own bound lies beyond.
constexpr std::size_t kParserDepth = 2 * kMaxDepth;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A line the parser refuses somewhere: the scan gives no result.
struct Unreadable {};

template <typename Result, typename Target>
void get_or_refuse(Result result, Target& target) {
  if (std::move(result).get(target)) throw Unreadable();
}

json_type type_of(value& element) {
  json_type type;
  get_or_refuse(element.type(), type);
  return type;
}

// Calls read(name, value, level) for each member of an object at level.
template <typename Read>
void read_members(value& element, std::size_t level, Read&& read) {
  simdjson::ondemand::object object;
  get_or_refuse(element.get_object(), object);
  for (auto found : object) {
    if (level >= kMaxDepth) throw Unreadable();
    simdjson::ondemand::field member;
    get_or_refuse(std::move(found), member);
    read(SimdMemberName::of(member), member.value(), level + 1);
  }
}

// Calls read(value, index, level) for each element of an array at level.
template <typename Read>
void read_elements(value& element, std::size_t level, Read&& read) {
  simdjson::ondemand::array array;
  get_or_refuse(element.get_array(), array);
  std::size_t index = 0;
  for (auto found : array) {
    if (level >= kMaxDepth) throw Unreadable();
    value item;
    get_or_refuse(found, item);
    read(item, index++, level + 1);
  }
}

// Reads a value the scan has no use for to its end, as a full parse does:
// names unescaped, strings unescaped, numbers converted, the words checked.
void read_unused(value element, std::size_t level) {
  switch (type_of(element)) {
    case json_type::object:
      read_members(element, level, [](std::string_view, value member, std::size_t inner) {
        read_unused(member, inner);
      });
      return;
    case json_type::array:
      read_elements(element, level,
                    [](value item, std::size_t, std::size_t inner) { read_unused(item, inner); });
      return;
    case json_type::number:
      SimdNumber{element};
      return;
    case json_type::string: {
      std::string_view text;
      get_or_refuse(element.get_string(), text);
      return;
    }
    case json_type::boolean: {
      bool truth;
      get_or_refuse(element.get_bool(), truth);
      return;
    }
    case json_type::null: {
      bool null = false;
      get_or_refuse(element.is_null(), null);
      if (!null) throw Unreadable();
      return;
    }
  }
  throw Unreadable();
}

// The number of a value as the decoder gives it, none for any other value
// (a bool not being one), which is read to its end.
std::optional<SimdNumber> number_of(value element, std::size_t level) {
  if (type_of(element) != json_type::number) {
    read_unused(element, level);
    return std::nullopt;
  }
  return SimdNumber(element);
}

std::optional<double> real(value element, std::size_t level) {
  auto number = number_of(element, level);
  if (!number) return std::nullopt;
  switch (number->type()) {
    case number_type::signed_integer:
      return static_cast<double>(number->signed_integer());
    case number_type::unsigned_integer:
      return static_cast<double>(number->unsigned_integer());
    case number_type::floating_point_number:
      return number->real();
  }
  return std::nullopt;
}

// The cell number of an integer, or of a real with an integral value.
std::optional<std::int64_t> cell_number(value element, std::size_t level) {
  auto number = number_of(element, level);
  if (!number) return std::nullopt;
  switch (number->type()) {
    case number_type::signed_integer:
      return number->signed_integer();
    case number_type::floating_point_number: {
      const double real = number->real();
      // 2^63: beyond it no cell of the table can be meant.
      constexpr double kLimit = 9223372036854775808.0;
      if (std::floor(real) != real || real < -kLimit || real >= kLimit) return std::nullopt;
      return static_cast<std::int64_t>(real);
    }
    case number_type::unsigned_integer:
      return std::nullopt;
  }
  return std::nullopt;
}

// Whether the text ends with the root value: the parser has no token left,
// which the document shows only as a location out of bounds.
bool at_end(simdjson::ondemand::document& document) {
  return document.is_alive() && document.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

// A spill that is no object, read to its end: no hits.
void read_scalar_spill(simdjson::ondemand::document& document, json_type type) {
  switch (type) {
    case json_type::number: {
      simdjson::ondemand::number number;
      get_or_refuse(document.get_number(), number);
      return;
    }
    case json_type::string: {
      std::string_view text;
      get_or_refuse(document.get_string(), text);
      return;
    }
    case json_type::boolean: {
      bool truth;
      get_or_refuse(document.get_bool(), truth);
      return;
    }
    case json_type::null: {
      bool null = false;
      get_or_refuse(document.is_null(), null);
      if (!null) throw Unreadable();
      return;
    }
    default:
      throw Unreadable();
  }
}

// The interpreter's power of a float, which calls the C library's pow: a
// constant exponent would let the compiler make it a product, which can
// differ in the last bit.
double interpreter_square(double value) {
  volatile double two = 2.0;
  return std::pow(value, two);
}

}  // namespace

MisplacedKLHitScan::MisplacedKLHitScan(std::unordered_map<std::int64_t, Volume> volumes,
                                       simdjson::ondemand::parser& parser)
    : _volumes(std::move(volumes)), _parser(parser) {}

std::optional<MisplacedKLHitScan::Found> MisplacedKLHitScan::scan(
    simdjson::padded_string_view line) {
  const std::string_view text(line);
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) return std::nullopt;
  if ((_parser.capacity() < text.size() || _parser.max_depth() != kParserDepth) &&
      _parser.allocate(std::max(text.size(), _parser.capacity()), kParserDepth)) {
    return std::nullopt;
  }
  try {
    simdjson::ondemand::document document;
    get_or_refuse(_parser.iterate(line), document);
    json_type type;
    get_or_refuse(document.type(), type);
    Found found;
    if (type == json_type::object || type == json_type::array) {
      value spill;
      get_or_refuse(document.get_value(), spill);
      if (type == json_type::array) {
        read_unused(spill, 1);
      } else {
        read_members(spill, 1, [&](std::string_view name, value member, std::size_t level) {
          if (name == "mc_events") {
            found = scan_events(member, level);
          } else {
            read_unused(member, level);
          }
        });
      }
    } else {
      read_scalar_spill(document, type);
    }
    if (!at_end(document) || found.declined) return std::nullopt;
    return found;
  } catch (const Unreadable&) {
    return std::nullopt;
  } catch (const SpillTextDeclined&) {
    return std::nullopt;
  }
}

MisplacedKLHitScan::Found MisplacedKLHitScan::scan_events(value events, std::size_t level) {
  Found found;
  if (type_of(events) != json_type::array) {
    read_unused(events, level);
    return found;
  }
  read_elements(events, level, [&](value event, std::size_t event_index, std::size_t inner) {
    Found hits;
    if (type_of(event) != json_type::object) {
      read_unused(event, inner);
      return;
    }
    read_members(event, inner, [&](std::string_view name, value member, std::size_t deeper) {
      if (name == "kl_hits") {
        hits = scan_hits(member, deeper);
      } else {
        read_unused(member, deeper);
      }
    });
    const auto add = [&](const Kind& of_event, Kind& kind) {
      if (of_event.count && !kind.count) kind = Kind{0, event_index, of_event.hit};
      kind.count += of_event.count;
    };
    found.hits += hits.hits;
    add(hits.outside, found.outside);
    add(hits.beyond, found.beyond);
    found.declined = found.declined || hits.declined;
  });
  return found;
}

MisplacedKLHitScan::Found MisplacedKLHitScan::scan_hits(value hits, std::size_t level) {
  Found found;
  if (type_of(hits) != json_type::array) {
    read_unused(hits, level);
    return found;
  }
  read_elements(hits, level, [&](value hit, std::size_t index, std::size_t inner) {
    scan_hit(hit, inner, index, found);
  });
  return found;
}

const MisplacedKLHitScan::Volume* MisplacedKLHitScan::volume_of(value channel,
                                                                std::size_t level) const {
  if (type_of(channel) != json_type::object) {
    read_unused(channel, level);
    return nullptr;
  }
  std::optional<std::int64_t> number;
  read_members(channel, level, [&](std::string_view name, value member, std::size_t inner) {
    if (name == "cell") {
      number = cell_number(member, inner);
    } else {
      read_unused(member, inner);
    }
  });
  if (!number) return nullptr;
  auto volume = _volumes.find(*number);
  return volume == _volumes.end() ? nullptr : &volume->second;
}

void MisplacedKLHitScan::scan_hit(value hit, std::size_t level, std::size_t index,
                                  Found& found) const {
  if (type_of(hit) != json_type::object) {
    read_unused(hit, level);
    return;
  }
  const Volume* volume = nullptr;
  bool placed = false;
  std::optional<double> position[3];
  read_members(hit, level, [&](std::string_view name, value member, std::size_t inner) {
    if (name == "channel_id") {
      volume = volume_of(member, inner);
    } else if (name == "position") {
      for (auto& component : position) component.reset();
      placed = type_of(member) == json_type::object;
      if (!placed) return read_unused(member, inner);
      read_members(member, inner, [&](std::string_view axis, value component, std::size_t deeper) {
        const std::size_t at = axis == "x" ? 0 : axis == "y" ? 1 : axis == "z" ? 2 : 3;
        if (at < 3) {
          position[at] = real(component, deeper);
        } else {
          read_unused(component, deeper);
        }
      });
    } else {
      read_unused(member, inner);
    }
  });
  if (!volume || !placed || !position[0] || !position[1] || !position[2]) return;
  const double at[3] = {*position[0], *position[1], *position[2]};
  count_hit(*volume, at, index, found);
}

void MisplacedKLHitScan::count_hit(const Volume& volume, const double (&position)[3],
                                   std::size_t index, Found& found) const {
  double offset[3];
  for (int axis = 0; axis < 3; ++axis) offset[axis] = position[axis] - volume.start[axis];
  ++found.hits;
  double projected = 0.0;
  for (int axis = 0; axis < 3; ++axis) projected += offset[axis] * volume.axis[axis];
  const double along = projected * volume.inverse_length_squared;
  bool outside = false;
  if (volume.bounded) {
    double off_axis = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
      const double component = offset[axis] - along * volume.axis[axis];
      const double square = interpreter_square(component);
      // The interpreter raises on a power that overflows.
      if (std::isinf(square) && std::isfinite(component)) {
        found.declined = true;
        return;
      }
      off_axis += square;
    }
    outside = off_axis > volume.radius_squared;
  }
  const bool beyond = !(0 <= along && along <= 1);
  const auto count = [&](bool misplaced, Kind& kind) {
    if (misplaced && !kind.count++) kind.hit = index;
  };
  count(outside, found.outside);
  count(beyond, found.beyond);
}

}  // namespace NEBU
