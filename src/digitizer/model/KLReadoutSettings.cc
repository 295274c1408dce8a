#include "digitizer/model/KLReadoutSettings.hh"

#include <limits>
#include <string>

#include "digitizer/model/ReadoutKey.hh"

namespace NEBU {

namespace {

constexpr int kIntMax = std::numeric_limits<int>::max();

// The largest seed that the miscalibration's engine takes as it is.
constexpr int kLargestSeed = 899999999;

void read_miscalibration(const Json::Value& configuration, KLReadoutSettings& settings) {
  const ReadoutKey spread(configuration, "KLgainMiscalibrationSpread");
  const ReadoutKey seed(configuration, "KLmiscalibrationSeed");
  if (spread.present()) settings.miscalibration_spread = spread.fraction();
  if (seed.present()) settings.miscalibration_seed = seed.integer(0, kLargestSeed);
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
