#include "reconstruction/model/KLConstantFractionTime.hh"

#include <algorithm>
#include <cmath>
#include <optional>

#include "digitizer/model/KLWaveformPulse.hh"

namespace NEBU {

namespace {

// Table entries per sample.
constexpr int kStepsPerSample = 64;
// The least slope of the time on the arrival: where the crossing sits at
// the window's first sample the time stands still and says nothing of
// the arrival; its error is then that of this slope.
constexpr double kLeastSlope = 1.0 / 16.0;

// The constant-fraction time of noiseless `samples` as KLWaveformReadout
// reads it, with its sensitivities per count of noise and of charge; none
// without a pulse in the window.
std::optional<double> crossing(const KLWaveformSettings& settings,
                               const std::vector<double>& samples,
                               KLConstantFractionTime::Sensitivities& sensitivities) {
  const int begin = settings.integration_start;
  const int end = begin + settings.integration_length;
  int peak = begin;
  double charge = 0.0;
  for (int sample = begin; sample < end; ++sample) {
    if (samples[sample] > samples[peak]) peak = sample;
    charge += samples[sample];
  }
  if (!(samples[peak] > 0.0)) return std::nullopt;
  const double level = settings.cfd_fraction * samples[peak];
  int sample = begin;
  while (samples[sample] < level) ++sample;
  const auto centre = [&](int index) {
    return settings.first_sample_time + (index + 0.5) * settings.sampling_period;
  };
  sensitivities = {};
  if (sample == begin) return centre(sample);
  const double before = samples[sample - 1], rise = samples[sample] - before;
  const double fraction = (level - before) / rise;
  // A count of noise on the sample before, the crossing's sample and the
  // peak (through the level) moves the time by T / rise times -(1 - x),
  // -x and f; a pulse of charge q has rise q times the unit pulse's over
  // its window's charge.
  const double scale = settings.sampling_period * charge / rise;
  sensitivities = {KLConstantFractionTime::Sensitivity{sample - 1, -(1.0 - fraction) * scale},
                   KLConstantFractionTime::Sensitivity{sample, -fraction * scale},
                   KLConstantFractionTime::Sensitivity{peak, settings.cfd_fraction * scale}};
  return centre(sample - 1) + settings.sampling_period * fraction;
}

}  // namespace

KLConstantFractionTime::KLConstantFractionTime(const KLWaveformSettings& settings)
    : _transit_time_spread(settings.transit_time_spread),
      _channels_per_board(static_cast<std::size_t>(settings.channels_per_board)) {
  const KLWaveformPulse pulse(settings);
  const double window_start =
      settings.first_sample_time + settings.integration_start * settings.sampling_period;
  const int steps = (settings.integration_length + 1) * kStepsPerSample;
  std::vector<double> samples(static_cast<std::size_t>(settings.samples));
  for (int step = 0; step <= steps; ++step) {
    const double arrival =
        window_start + settings.sampling_period * (step / double(kStepsPerSample) - 1.0);
    std::fill(samples.begin(), samples.end(), 0.0);
    pulse.add(1.0, arrival, samples);
    Sensitivities sensitivities;
    const std::optional<double> time = crossing(settings, samples, sensitivities);
    if (!time) break;
    // Held non-decreasing, so that a time reads back one arrival.
    const double held = _table.empty() ? *time : std::max(*time, _table.back().time);
    _table.push_back(
        Entry{arrival, held, std::sqrt(shared(sensitivities, sensitivities)), sensitivities});
  }
}

KLConstantFractionTime::Arrival KLConstantFractionTime::arrival(double time) const {
  if (_table.size() < 2) return Arrival{time, 0.0, 1.0, {}};
  const auto after =
      std::upper_bound(_table.begin(), _table.end(), time,
                       [](double value, const Entry& entry) { return value < entry.time; });
  const auto high = std::clamp(after, _table.begin() + 1, _table.end() - 1);
  const Entry& low = *(high - 1);
  const double step = high->arrival - low.arrival;
  const double slope = std::max((high->time - low.time) / step, kLeastSlope);
  const double moved = (time - low.time) / slope;
  const double along = std::clamp(moved / step, 0.0, 1.0);
  return Arrival{low.arrival + moved, low.jitter + (high->jitter - low.jitter) * along, slope,
                 (along < 0.5 ? low : *high).sensitivities};
}

double KLConstantFractionTime::shared(const Sensitivities& first, const Sensitivities& second) {
  double sum = 0.0;
  for (const Sensitivity& one : first)
    for (const Sensitivity& other : second)
      if (one.sample >= 0 && one.sample == other.sample) sum += one.weight * other.weight;
  return sum;
}

}  // namespace NEBU
