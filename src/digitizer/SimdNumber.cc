#include "digitizer/SimdNumber.hh"

#include <cstddef>
#include <cstring>

#include "digitizer/SpillTextDeclined.hh"

namespace NEBU {

namespace {

// The most digits that the parser's number reading holds exactly.
constexpr std::size_t kHeldDigits = 19;

bool positive_zero(double value) {
  constexpr double kZero = 0.0;
  return std::memcmp(&value, &kZero, sizeof value) == 0;
}

}  // namespace

SimdNumber::SimdNumber(simdjson::ondemand::value value) {
  if (value.get_number().get(_number)) throw SpillTextDeclined();
  if (_number.get_number_type() != simdjson::ondemand::number_type::floating_point_number) return;
  _real = _number.get_double();
  // An unset real reads as +0.0; only a token of more digits can be one.
  if (positive_zero(_real) && value.raw_json_token().size() > kHeldDigits &&
      value.get_double().get(_real))
    throw SpillTextDeclined();
}

}  // namespace NEBU
