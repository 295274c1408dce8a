#include "digitizer/spilltext/MisplacedKLHitScan.hh"

#include <algorithm>
#include <cmath>
#include <utility>

namespace NEBU {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

// Well within the nesting the interpreter's decoder reaches before it
// raises.
constexpr std::size_t kMaxDepth = 200;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The value of the last member called name, as the decoder keeps it.
std::optional<element> last_member(object document, std::string_view name) {
  std::optional<element> found;
  for (auto member : document) {
    if (member.key == name) found = member.value;
  }
  return found;
}

std::optional<object> last_object(object document, std::string_view name) {
  auto member = last_member(document, name);
  if (!member || !member->is_object()) return std::nullopt;
  return object(*member);
}

// A number as the decoder gives it, a bool not being one.
std::optional<double> real(element value) {
  switch (value.type()) {
    case element_type::INT64:
      return static_cast<double>(std::int64_t(value));
    case element_type::UINT64:
      return static_cast<double>(std::uint64_t(value));
    case element_type::DOUBLE:
      return double(value);
    default:
      return std::nullopt;
  }
}

// The cell number of an integer, or of a real with an integral value.
std::optional<std::int64_t> cell_number(element value) {
  switch (value.type()) {
    case element_type::INT64:
      return std::int64_t(value);
    case element_type::DOUBLE: {
      const double number = double(value);
      // 2^63: beyond it no cell of the table can be meant.
      constexpr double kLimit = 9223372036854775808.0;
      if (std::floor(number) != number || number < -kLimit || number >= kLimit) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(number);
    }
    default:
      return std::nullopt;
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
                                       simdjson::dom::parser& parser)
    : _volumes(std::move(volumes)), _parser(parser) {}

std::optional<MisplacedKLHitScan::Found> MisplacedKLHitScan::scan(std::string_view line) {
  if (line.substr(0, kByteOrderMark.size()) == kByteOrderMark) return std::nullopt;
  if ((_parser.capacity() < line.size() || _parser.max_depth() != kMaxDepth) &&
      _parser.allocate(std::max(line.size(), _parser.capacity()), kMaxDepth)) {
    return std::nullopt;
  }
  element spill;
  if (_parser.parse(line.data(), line.size(), true).get(spill)) return std::nullopt;
  Found found;
  _declined = false;
  if (!spill.is_object()) return found;
  auto events = last_member(object(spill), "mc_events");
  if (!events || !events->is_array()) return found;
  std::size_t event_index = 0;
  for (element event : simdjson::dom::array(*events)) {
    auto hits = event.is_object() ? last_member(object(event), "kl_hits") : std::nullopt;
    if (hits && hits->is_array()) {
      std::size_t hit_index = 0;
      for (element hit : simdjson::dom::array(*hits)) {
        if (hit.is_object() && !scan_hit(object(hit), event_index, hit_index, found) && _declined) {
          return std::nullopt;
        }
        ++hit_index;
      }
    }
    ++event_index;
  }
  return found;
}

const MisplacedKLHitScan::Volume* MisplacedKLHitScan::volume_of(object hit) const {
  auto channel = last_object(hit, "channel_id");
  auto cell = channel ? last_member(*channel, "cell") : std::nullopt;
  auto number = cell ? cell_number(*cell) : std::nullopt;
  if (!number) return nullptr;
  auto volume = _volumes.find(*number);
  return volume == _volumes.end() ? nullptr : &volume->second;
}

bool MisplacedKLHitScan::scan_hit(object hit, std::size_t event, std::size_t index, Found& found) {
  const Volume* volume = volume_of(hit);
  auto position = last_object(hit, "position");
  if (!volume || !position) return false;
  double offset[3];
  const char* axes[] = {"x", "y", "z"};
  for (int axis = 0; axis < 3; ++axis) {
    auto component = last_member(*position, axes[axis]);
    auto value = component ? real(*component) : std::nullopt;
    if (!value) return false;
    offset[axis] = *value - volume->start[axis];
  }
  ++found.hits;
  double projected = 0.0;
  for (int axis = 0; axis < 3; ++axis) projected += offset[axis] * volume->axis[axis];
  const double along = projected * volume->inverse_length_squared;
  bool outside = false;
  if (volume->bounded) {
    double off_axis = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
      const double component = offset[axis] - along * volume->axis[axis];
      const double square = interpreter_square(component);
      // The interpreter raises on a power that overflows.
      if (std::isinf(square) && std::isfinite(component)) {
        _declined = true;
        return false;
      }
      off_axis += square;
    }
    outside = off_axis > volume->radius_squared;
  }
  const bool beyond = !(0 <= along && along <= 1);
  const auto count = [&](bool misplaced, Kind& kind) {
    if (misplaced && !kind.count++) {
      kind.event = event;
      kind.hit = index;
    }
  };
  count(outside, found.outside);
  count(beyond, found.beyond);
  return true;
}

}  // namespace NEBU
