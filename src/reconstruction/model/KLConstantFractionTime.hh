#ifndef NEBU_RECONSTRUCTION_MODEL_KLCONSTANTFRACTIONTIME_HH
#define NEBU_RECONSTRUCTION_MODEL_KLCONSTANTFRACTIONTIME_HH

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

  struct Arrival {
    // ns: the light's arrival whose noiseless pulse gives the time.
    double time;
    // ns times ADC counts: the time's jitter for a sample noise of one
    // count and a charge of one count; it scales as noise / charge.
    double jitter;
    // d(time) / d(arrival): how much the arrival moves the time.
    double slope;
  };

  // The arrival read back from a constant-fraction time, ns. Beyond the
  // table the time is moved by the delay and slope of its nearer end.
  Arrival arrival(double time) const;

  double transit_time_spread() const { return _transit_time_spread; }

 private:
  struct Entry {
    double arrival;
    double time;
    double jitter;
  };

  std::vector<Entry> _table;
  double _transit_time_spread;
};

}  // namespace NEBU

#endif
