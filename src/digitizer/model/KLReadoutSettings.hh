#ifndef NEBU_DIGITIZER_MODEL_KLREADOUTSETTINGS_HH
#define NEBU_DIGITIZER_MODEL_KLREADOUTSETTINGS_HH

#include <optional>
#include <string>

#include <json/json.h>

#include "digitizer/model/DatacardsKey.hh"
#include "digitizer/model/KLWaveformSettings.hh"

namespace NEBU {

// The datacards of the readout beyond the photoelectron model, read and
// checked once at birth: unlike the model's constants they shape what a
// channel is (its range, its calibration), so a bad one must stop the run
// before its first spill. Every key is optional; a key left out leaves its
// effect off.
struct KLReadoutSettings {
  // "V1724_ADC_Range_Max": the largest count the board's ADC gives (16383 for
  // 14 bits); a larger one is held there and the digit says so.
  std::optional<int> adc_range_max;
  // "V1724_Pedestal": the board's baseline, ADC counts, below the range.
  int pedestal = 0;
  // "V1724_Noise_Sigma": the standard deviation of the electronics noise,
  // ADC counts.
  double noise_sigma = 0.0;
  // "KLcalibrationFilename": the per-channel calibration (KLCalibrationFile),
  // opened as named.
  std::optional<std::string> calibration_file;
  // "KLgainMiscalibrationSpread": the fractional spread of a random gain
  // miscalibration, drawn once per channel at birth from an engine seeded
  // with "KLmiscalibrationSeed", which it needs.
  double miscalibration_spread = 0.0;
  long miscalibration_seed = 0;
  // "KLfibreLightSpeed": the effective speed of the light along the fibres,
  // mm/ns; with it every digit of photoelectrons gets a time.
  std::optional<double> light_speed;
  // "KLtimeResolution": the standard deviation of the Gaussian smearing of a
  // digit's time, ns; needs the light speed.
  double time_resolution = 0.0;
  // "V1724_TDC_Bin_Width": the width of the board's time bins, ns; needs the
  // light speed.
  std::optional<double> tdc_bin_width;
  // "KLtimeResolutionStochastic": a, ns times the square root of a
  // photoelectron count; with it the time's smearing is
  // sqrt(a^2 / npe + KLtimeResolution^2) for a digit of npe photoelectrons.
  // Needs the light speed.
  double time_resolution_stochastic = 0.0;
  // "KLtimeWindowStart", "KLtimeWindowEnd": the board's gate, ns on the
  // hits' clock; light that reaches a PMT outside it gives no photoelectrons.
  // Each needs the light speed; the end is not before the start.
  std::optional<double> window_start;
  std::optional<double> window_end;
  // "KLpmtGainPerPhotoelectron": the amplified count of n photoelectrons is
  // the sum of n gains, not n times one gain.
  bool gain_per_photoelectron = false;
  // "KLpmtLinearityLimit": N, photoelectrons; a channel's amplified sum of s
  // photoelectrons gives the anode N (1 - exp(-s / N)).
  std::optional<double> linearity_limit;
  // "KLtruthLinks": each digit lists the hits of its channel, with the
  // amplified count each gave it.
  bool truth_links = false;
  // "V1724_Samples" and the keys that need it: the sampled readout.
  std::optional<KLWaveformSettings> waveform;

  // Reads the keys of `configuration`, an object. A value of the wrong type
  // or out of range fails with an Exception at "Ardonel::_birth" that names
  // the key and the value.
  static KLReadoutSettings read(const Json::Value& configuration);

  // The keys above, each optional.
  static DatacardsKeys keys();
};

}  // namespace NEBU

#endif
