#ifndef NEBU_DIGITIZER_MODEL_KLDIGITRECORD_HH
#define NEBU_DIGITIZER_MODEL_KLDIGITRECORD_HH

#include <cstddef>
#include <optional>

namespace NEBU {

// One KL digit as event assembly writes it, whatever the document it goes
// into: the members of "kl" that every digit has, and those that a readout
// effect adds.
struct KLDigitRecord {
  // One hit of the digit's channel: its index in the event's "kl_hits" and
  // the amplified count it gave at this PMT.
  struct TruthLink {
    int hit;
    int npe;
  };

  // Index of the event in "mc_events", written as both event numbers.
  int event_number;
  int cell;
  int pmt;
  // ADC counts (above the pedestal), written as "charge_pm" and "charge_mm".
  int charge;
  // The per-PMT record that opened the digit's merge group, whose key text
  // the digit carries; KLReadoutDigit::kNoRecord for a digit of noise alone.
  std::size_t first;
  // With the ADC range: the raw count was held at its top.
  std::optional<bool> saturated;
  // With the readout's time, for a digit with photoelectrons, ns.
  std::optional<double> time;
  // With truth links: the digit lists the hits of its channel, which the
  // sink asks for when it writes them.
  bool linked;
  // With the waveform's samples written: the digit's record, raw counts.
  const int* samples = nullptr;
  std::size_t sample_count = 0;
};

}  // namespace NEBU

#endif
