#ifndef NEBU_DIGITIZER_MODEL_KLWAVEFORMSETTINGS_HH
#define NEBU_DIGITIZER_MODEL_KLWAVEFORMSETTINGS_HH

#include <optional>

#include <json/json.h>

#include "digitizer/model/DatacardsKey.hh"

namespace NEBU {

// The datacards of the sampled readout: the board's flash ADC, the pulse
// that a hit makes at a PMT, and what the board reads from the samples.
// "V1724_Samples" switches it on; every other key needs it and has a
// default. Read and checked once at birth.
struct KLWaveformSettings {
  // "V1724_Samples": the depth of the record, samples per channel.
  int samples = 0;
  // "V1724_Sampling_Period": the width of a sample's bin, ns.
  double sampling_period = 10.0;
  // "V1724_First_Sample_Time": where the bin of sample 0 begins, ns.
  double first_sample_time = 0.0;
  // "KLpulseRiseTime", "KLpulseFallTime": the time constants of the single
  // photoelectron's pulse, ns.
  double rise_time = 2.0;
  double fall_time = 12.0;
  // "KLscintillatorDecayTime": the decay time of the scintillator, ns; none
  // leaves the light prompt.
  std::optional<double> decay_time;
  // "KLpmtTransitTimeSpread": the Gaussian spread of a hit's pulse's
  // arrival at a PMT, ns.
  double transit_time_spread = 0.0;
  // "V1724_Integration_Start", "V1724_Integration_Length": the samples that
  // the charge sums, their first index and their number.
  int integration_start = 0;
  int integration_length = 0;
  // "V1724_CFD_Percent" / 100: the fraction of the peak at which the
  // constant-fraction discriminator gives the time.
  double cfd_fraction = 0.5;
  // "V1724_Common_Noise_Sigma": the Gaussian noise that every channel of a
  // board shares, per sample, ADC counts.
  double common_noise_sigma = 0.0;
  // "V1724_Channels_Per_Board": how many channels one board reads, in
  // channel order.
  int channels_per_board = 8;
  // "KLwriteSamples": each digit carries its samples.
  bool write_samples = false;

  // The settings when "V1724_Samples" is in `configuration`, else none. A
  // bad value, a key without "V1724_Samples", the waveform without the light
  // speed or an integration window that ends beyond the record fails with
  // an Exception at "Ardonel::_birth" that names the key.
  static std::optional<KLWaveformSettings> read(const Json::Value& configuration);

  static DatacardsKeys keys();
};

}  // namespace NEBU

#endif
