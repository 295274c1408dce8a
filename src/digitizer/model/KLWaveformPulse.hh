#ifndef NEBU_DIGITIZER_MODEL_KLWAVEFORMPULSE_HH
#define NEBU_DIGITIZER_MODEL_KLWAVEFORMPULSE_HH

#include <cstddef>
#include <vector>

#include "digitizer/model/KLWaveformSettings.hh"

namespace NEBU {

// The pulse that light reaching a PMT at time 0 makes, of unit area: the
// single photoelectron's pulse, (e^(-t/fall) - e^(-t/rise)) / (fall - rise),
// convolved with the scintillator's decay, e^(-t/decay) / decay, when it has
// one. Both are convolutions of normalised exponentials e^(-t/tau) / tau, so
// the pulse is, for t >= 0,
//   f(t) = sum_i c_i e^(-t/tau_i),  c_i = tau_i^(n-2) / prod_{j != i} (tau_i - tau_j),
// over its n = 2 or 3 time constants. They must differ: sorted, each is
// raised to at least 1 + 1e-4 times the one before, which changes the pulse
// by about 1e-4 of its peak where two were equal. A sample holds the
// pulse's integral over its bin, so the samples of a whole pulse add up to
// its amplitude, as the charge of the unsampled readout does.
class KLWaveformPulse {
 public:
  explicit KLWaveformPulse(const KLWaveformSettings& settings);

  // The integral of f from `from` to `to`, 0 <= from <= to, ns after the
  // light's arrival.
  double integral(double from, double to) const;

  // Adds `amplitude` times the pulse of light arriving at `arrival` (ns) to
  // the bins of `samples`, bin k from first + k period to first + (k + 1)
  // period. The bin that the arrival falls in gets the integral from the
  // arrival to its end; each later bin that of the one before times the
  // decay of each exponential over a period.
  void add(double amplitude, double arrival, std::vector<double>& samples) const;

 private:
  struct Exponential {
    double tau;
    // c_i tau_i: the integral of the term from 0 to infinity.
    double area;
    // e^(-period / tau_i).
    double decay_per_bin;
  };

  double _first;
  double _period;
  std::vector<Exponential> _terms;
};

}  // namespace NEBU

#endif
