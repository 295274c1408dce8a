#ifndef NEBU_DIGITIZER_MODEL_KLREADOUTDIGIT_HH
#define NEBU_DIGITIZER_MODEL_KLREADOUTDIGIT_HH

#include <cstddef>
#include <limits>
#include <optional>

namespace NEBU {

// One digit that the readout writes: a cell and PMT whose charge passed zero
// suppression.
struct KLReadoutDigit {
  static constexpr std::size_t kNoRecord = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t kNoSamples = std::numeric_limits<std::size_t>::max();

  // Index of the per-PMT record that opened the merge group whose
  // photoelectrons it reads out.
  std::size_t first;
  int cell;
  int pmt;
  // ADC counts above the pedestal.
  int charge;
  // The raw count was held at the top of the ADC range.
  bool saturated;
  // With the readout's time: when the first photoelectrons reached the PMT,
  // smeared and binned, ns. None for a digit without photoelectrons.
  std::optional<double> time;
  // The photoelectrons that its time comes from: the channel's amplified sum
  // over the mean gain, before the non-linearity.
  double photoelectrons = 0.0;
  // With the waveform's samples written: where its record begins in the
  // event's written records (KLWaveformReadout::Work).
  std::size_t samples = kNoSamples;
};

}  // namespace NEBU

#endif
