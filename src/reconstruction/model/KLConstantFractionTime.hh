#ifndef NEBU_RECONSTRUCTION_MODEL_KLCONSTANTFRACTIONTIME_HH
#define NEBU_RECONSTRUCTION_MODEL_KLCONSTANTFRACTIONTIME_HH

#include <array>
#include <cstddef>
#include <vector>

#include "digitizer/model/KLWaveformSettings.hh"

namespace NEBU {

// The constant-fraction time of the sampled readout against the light's
// arrival, tabulated once from the digitizer's own pulse (KLWaveformPulse)
// on a noiseless record: every T / 64 of arrival over the integration
// window, the time that the board's interpolation gives, and how much the
// noise of a sample moves it. A digit's time read back through the table
// gives its arrival, free of the delay and of the walk across a sample,
// and the error of that arrival.
class KLConstantFractionTime {
 public:
  explicit KLConstantFractionTime(const KLWaveformSettings& settings);

  // How a count of noise on one sample, over a charge of one count, moves
  // the time, ns; sample -1 for none.
  struct Sensitivity {
    int sample = -1;
    double weight = 0.0;
  };
  using Sensitivities = std::array<Sensitivity, 3>;

  struct Arrival {
    // ns: the light's arrival whose noiseless pulse gives the time.
    double time;
    // ns times ADC counts: the time's jitter for a sample noise of one
    // count and a charge of one count; it scales as noise / charge.
    double jitter;
    // d(time) / d(arrival): how much the arrival moves the time.
    double slope;
    // The nearer entry's sensitivities to each sample's noise.
    Sensitivities sensitivities;
  };

  // The arrival read back from a constant-fraction time, ns. Beyond the
  // table the time is moved by the delay and slope of its nearer end.
  Arrival arrival(double time) const;

  double transit_time_spread() const { return _transit_time_spread; }

  // Whether channels `first` and `second`, in channel order, are read by
  // one board and so share its common noise.
  bool same_board(std::size_t first, std::size_t second) const {
    return first / _channels_per_board == second / _channels_per_board;
  }

  // The sum over the samples that both sensitivities weigh of their
  // products: the covariance of two times per count squared of a noise
  // that both records share.
  static double shared(const Sensitivities& first, const Sensitivities& second);

 private:
  struct Entry {
    double arrival;
    double time;
    double jitter;
    Sensitivities sensitivities;
  };

  std::vector<Entry> _table;
  double _transit_time_spread;
  std::size_t _channels_per_board;
};

}  // namespace NEBU

#endif
