#include "digitizer/KLReadoutSettings.hh"

#include <cmath>
#include <limits>
#include <string>

#include "digitizer/ArdonelLocations.hh"
#include "digitizer/JsonExcerpt.hh"
#include "framework/library/Exception.hh"
#include "framework/library/JsonMember.hh"

namespace NEBU {

namespace {

constexpr int kIntMax = std::numeric_limits<int>::max();

// One optional key of the configuration, checked as it is read.
class ReadoutKey {
 public:
  ReadoutKey(const Json::Value& configuration, const char* key)
      : _key(key), _value(find_member(configuration, key)) {}

  bool present() const { return _value != nullptr; }

  // An integer (an integral real too) from `lowest` to `highest`.
  int integer(int lowest, int highest) const {
    if (!_value->isInt() || _value->asInt() < lowest || _value->asInt() > highest)
      fail("an integer from " + std::to_string(lowest) + " to " + std::to_string(highest));
    return _value->asInt();
  }

  // A finite number of 0 or more.
  double not_negative() const {
    if (!_value->isNumeric() || !std::isfinite(_value->asDouble()) || _value->asDouble() < 0.0)
      fail("a finite number of 0 or more");
    return _value->asDouble();
  }

  // A finite number above 0.
  double positive() const {
    if (!_value->isNumeric() || !std::isfinite(_value->asDouble()) || _value->asDouble() <= 0.0)
      fail("a finite number above 0");
    return _value->asDouble();
  }

  // A number from 0 to 1.
  double fraction() const {
    if (!_value->isNumeric() || !(_value->asDouble() >= 0.0 && _value->asDouble() <= 1.0))
      fail("a number from 0 to 1");
    return _value->asDouble();
  }

  bool boolean() const {
    if (!_value->isBool()) fail("a boolean");
    return _value->asBool();
  }

  std::string string() const {
    if (!_value->isString()) fail("a string");
    return _value->asString();
  }

  [[noreturn]] void fail(const std::string& requirement) const {
    throw Exception(
        Exception::recoverable,
        std::string(_key) + " in config is " + json_excerpt(*_value) + ", not " + requirement,
        ArdonelLocation::kBirth);
  }

 private:
  const char* _key;
  const Json::Value* _value;
};

// The largest seed that the miscalibration's engine takes as it is.
constexpr int kLargestSeed = 899999999;

void read_miscalibration(const Json::Value& configuration, KLReadoutSettings& settings) {
  const ReadoutKey spread(configuration, "KLgainMiscalibrationSpread");
  const ReadoutKey seed(configuration, "KLmiscalibrationSeed");
  if (seed.present()) settings.miscalibration_seed = seed.integer(0, kLargestSeed);
  if (!spread.present()) return;
  settings.miscalibration_spread = spread.fraction();
  // A miscalibration that no seed pins would be another in every run.
  if (settings.miscalibration_spread > 0.0 && !seed.present())
    spread.fail("usable without KLmiscalibrationSeed");
}

void read_time(const Json::Value& configuration, KLReadoutSettings& settings) {
  const ReadoutKey speed(configuration, "KLfibreLightSpeed");
  if (speed.present()) settings.light_speed = speed.positive();
  const ReadoutKey resolution(configuration, "KLtimeResolution");
  const ReadoutKey bin_width(configuration, "V1724_TDC_Bin_Width");
  // Smearing and binning act on a time, which only the light speed gives.
  if (resolution.present()) {
    settings.time_resolution = resolution.not_negative();
    if (!settings.light_speed) resolution.fail("usable without KLfibreLightSpeed");
  }
  if (bin_width.present()) {
    settings.tdc_bin_width = bin_width.positive();
    if (!settings.light_speed) bin_width.fail("usable without KLfibreLightSpeed");
  }
}

}  // namespace

KLReadoutSettings KLReadoutSettings::read(const Json::Value& configuration) {
  KLReadoutSettings settings;
  const ReadoutKey range(configuration, "V1724_ADC_Range_Max");
  if (range.present()) settings.adc_range_max = range.integer(1, kIntMax);
  const ReadoutKey pedestal(configuration, "V1724_Pedestal");
  if (pedestal.present()) {
    settings.pedestal = pedestal.integer(0, kIntMax);
    // A baseline at the top of the range would leave no room for a signal.
    if (settings.adc_range_max && settings.pedestal >= *settings.adc_range_max)
      pedestal.fail("below V1724_ADC_Range_Max (" + std::to_string(*settings.adc_range_max) + ")");
  }
  const ReadoutKey noise(configuration, "V1724_Noise_Sigma");
  if (noise.present()) settings.noise_sigma = noise.not_negative();
  const ReadoutKey calibration(configuration, "KLcalibrationFilename");
  if (calibration.present()) settings.calibration_file = calibration.string();
  read_miscalibration(configuration, settings);
  read_time(configuration, settings);
  const ReadoutKey truth_links(configuration, "KLtruthLinks");
  if (truth_links.present()) settings.truth_links = truth_links.boolean();
  return settings;
}

}  // namespace NEBU
