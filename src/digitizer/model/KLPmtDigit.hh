#ifndef NEBU_DIGITIZER_MODEL_KLPMTDIGIT_HH
#define NEBU_DIGITIZER_MODEL_KLPMTDIGIT_HH

#include <json/json.h>

namespace NEBU {

// What event assembly needs of a per-PMT digit: the signal of one hit at one
// photomultiplier of its cell.
struct KLPmtDigit {
  int cell;
  // 0 for the PMT at "Pmt1Pos", 1 for the one at "Pmt2Pos".
  int pmt;
  // Amplified photoelectron count.
  int npe;
  // When the hit's light reaches the PMT, ns; only with the readout's time.
  double arrival_time = 0.0;
  // Index of its hit in the event's "kl_hits".
  int hit = 0;

  // The channel key text, "KLChannelKey <cell> <pmt> kl" (KLDigitSchema).
  Json::Value kl_key() const;
};

}  // namespace NEBU

#endif
