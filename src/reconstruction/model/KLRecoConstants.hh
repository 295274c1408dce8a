#ifndef NEBU_RECONSTRUCTION_MODEL_KLRECOCONSTANTS_HH
#define NEBU_RECONSTRUCTION_MODEL_KLRECOCONSTANTS_HH

#include <optional>
#include <string>

#include <json/json.h>

#include "digitizer/model/DatacardsKey.hh"
#include "reconstruction/model/KLAttenuation.hh"
#include "reconstruction/model/KLConstantFractionTime.hh"

namespace NEBU {

// What the reconstruction reads from the datacards, once at birth: the
// chain's constants under the digitizer's names (the yield model, the ADC
// factor, the noise and the time's readout) and the keys of its own,
// prefixed "KLreco".
struct KLRecoConstants {
  // The datacards' attenuation, for every cell that the calibration leaves.
  KLAttenuation attenuation;
  // Photoelectrons per MeV deposited at a PMT, before attenuation:
  // KLlightCollectionEff KLlightGuideEff KLquantumEff / KLconversionFactor.
  double photoelectrons_per_mev;
  // KLlightCollectionEff KLlightGuideEff KLquantumEff: photoelectrons per
  // created photon before attenuation.
  double photoelectrons_per_photon;
  // KLpmtGain and KLpmtSigmaGain, electrons per photoelectron.
  double pmt_gain;
  double pmt_sigma_gain;
  // KLadcConversionFactor, amplified photoelectrons per ADC count.
  double adc_factor;
  // V1724_Noise_Sigma, ADC counts.
  double noise_sigma;
  // What the board's conversion adds to a charge on average, ADC counts:
  // -1/2 where it truncates (no range and no noise), 0 where its ADC
  // rounds (V1724_ADC_Range_Max or noise) and where the charge is a sum of
  // rounded samples (V1724_Samples).
  double charge_bias;
  // The samples of a charge, 1 or V1724_Integration_Length with samples,
  // each with the channel's noise and the board's common noise
  // (V1724_Common_Noise_Sigma, ADC counts) squared.
  int noise_samples;
  double common_noise_variance;
  // KLpmtGainPerPhotoelectron: the gain's spread shrinks as one over the
  // square root of the photoelectrons.
  bool gain_per_photoelectron;
  // KLpmtLinearityLimit, photoelectrons: the anode's N (1 - exp(-s / N)).
  std::optional<double> linearity_limit;
  // KLfibreLightSpeed (mm/ns), KLtimeResolution and V1724_TDC_Bin_Width
  // (ns).
  std::optional<double> light_speed;
  double time_resolution;
  double tdc_bin_width;
  // KLtimeResolutionStochastic, ns sqrt(photoelectrons): a of the time's
  // spread sqrt(a^2 / npe + KLtimeResolution^2); 0 with samples, whose time
  // is the pulse's.
  double time_resolution_stochastic;
  // V1724_Samples: the time is the constant-fraction time of the pulse,
  // read back to the light's arrival through the pulse's table; its place
  // is not the energy's, since a crossing that the noise moves by a sample
  // is a tail that its error leaves out.
  std::optional<KLConstantFractionTime> sampled_time;
  // KLrecoCalibrationFilename: the channels' gains and life and the cells'
  // attenuation that the reconstruction uses.
  std::optional<std::string> calibration_file;
  // KLrecoNoiseOnlyCharge: a digit without truth links and of this charge
  // or less (ADC counts) is taken for noise alone.
  std::optional<int> noise_only_charge;

  // Reads `configuration`, an object; a missing or bad value fails with an
  // Exception at "KLCellReconstruction::_birth" naming the key.
  static KLRecoConstants read(const Json::Value& configuration);

  // The keys of its own, each optional, in the order of the docs.
  static DatacardsKeys own_keys();
  // Every key it reads: the geometry file, the digitizer's it needs, then
  // its own.
  static DatacardsKeys keys();
};

}  // namespace NEBU

#endif
