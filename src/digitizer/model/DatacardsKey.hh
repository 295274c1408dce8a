#ifndef NEBU_DIGITIZER_DATACARDSKEY_HH
#define NEBU_DIGITIZER_DATACARDSKEY_HH

#include <string_view>
#include <vector>

namespace NEBU {

// One datacards key that the KL digitizer reads, declared beside the code
// that reads it: that code takes the key's name from here, and its range
// where it checks the value itself. The run control checks datacards
// against these declarations before birth (type, range, keys missing or
// misspelt, values that no detector has), and the docs' tables of keys are
// tested against them.
struct DatacardsKey {
  // What the value must be.
  enum class Type {
    kReal,
    // A number with an integral value.
    kInteger,
    // Any number, read with the JSON library's integer conversion, which
    // cuts a real to its integer part.
    kCutInteger,
    kBoolean,
    kString,
    // A string that names a file: a relative name in a datacards file lies
    // beside that file.
    kFileName
  };

  // Where a number must lie (a cut integer: the integer it is read as).
  // The bounds are whole numbers.
  struct Range {
    enum class Bound { kAny, kAbove, kAtLeast, kOtherThan, kBetween };

    Bound bound = Bound::kAny;
    long long low = 0;
    long long high = 0;
    // Why a value below `low` is refused, where that is not plain.
    std::string_view why_low;

    static constexpr Range any() { return Range{}; }
    static constexpr Range above(long long low) { return Range{Bound::kAbove, low, 0, {}}; }
    static constexpr Range at_least(long long low) { return Range{Bound::kAtLeast, low, 0, {}}; }
    static constexpr Range other_than(long long value) {
      return Range{Bound::kOtherThan, value, 0, {}};
    }
    static constexpr Range between(long long low, long long high, std::string_view why_low = {}) {
      return Range{Bound::kBetween, low, high, why_low};
    }
  };

  // What the model takes but no detector gives, warned of before a run.
  enum class Realism {
    kAny,
    // A fraction of the light that passes a stage: above 1, light is made.
    kEfficiency,
    // A weight of one of the attenuation's components: the weights add to 1.
    kAttenuationWeight
  };

  std::string_view name;
  Type type;
  Range range;
  std::string_view unit;
  // A run needs it; an optional key switches an effect on.
  bool required;
  // The key without which this one means nothing, or none.
  std::string_view needs;
  Realism realism;
  // Its line in the docs' table of keys.
  std::string_view doc;

  static constexpr DatacardsKey required_key(std::string_view name, Type type, Range range,
                                             std::string_view unit, std::string_view doc) {
    return DatacardsKey{name, type, range, unit, true, {}, Realism::kAny, doc};
  }
  static constexpr DatacardsKey optional_key(std::string_view name, Type type, Range range,
                                             std::string_view unit, std::string_view doc) {
    return DatacardsKey{name, type, range, unit, false, {}, Realism::kAny, doc};
  }
  constexpr DatacardsKey needing(std::string_view key) const {
    DatacardsKey copy = *this;
    copy.needs = key;
    return copy;
  }
  constexpr DatacardsKey realistic_as(Realism kind) const {
    DatacardsKey copy = *this;
    copy.realism = kind;
    return copy;
  }
};

// Keys in the order of the docs' tables.
using DatacardsKeys = std::vector<DatacardsKey>;

}  // namespace NEBU

#endif
