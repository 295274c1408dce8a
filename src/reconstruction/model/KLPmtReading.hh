#ifndef NEBU_RECONSTRUCTION_MODEL_KLPMTREADING_HH
#define NEBU_RECONSTRUCTION_MODEL_KLPMTREADING_HH

#include <optional>

namespace NEBU {

// What one digit of an event says of its cell and PMT, as the
// reconstruction reads it.
struct KLPmtReading {
  // Whether the event has a digit of this PMT.
  bool present = false;
  // "charge_pm", ADC counts above the pedestal, above 0.
  int charge = 0;
  // "saturated" is 1: the charge is the top of the ADC's range.
  bool saturated = false;
  // "time", ns.
  std::optional<double> time;
  // The digit is one of noise alone (KLCellReconstructor::noise_only).
  bool noise = false;
};

}  // namespace NEBU

#endif
