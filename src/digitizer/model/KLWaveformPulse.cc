/*
 * Turns the light of one hit into its share of each sample bin of a record. The constructor
 * reduces the pulse to a short list of exponentials, and integral and add work from that list
 * alone. An exponential falls by a fixed factor per bin, so add evaluates std::exp only where the
 * pulse enters the record and multiplies from there on.
 */
#include "digitizer/model/KLWaveformPulse.hh"

#include <algorithm>
#include <array>
#include <cmath>

namespace NEBU {

namespace {

// The least relative difference between two time constants.
constexpr double kSeparation = 1e-4;

}  // namespace

KLWaveformPulse::KLWaveformPulse(const KLWaveformSettings& settings)
    : _first(settings.first_sample_time), _period(settings.sampling_period) {
  std::vector<double> taus{settings.rise_time, settings.fall_time};
  if (settings.decay_time) taus.push_back(*settings.decay_time);
  std::sort(taus.begin(), taus.end());
  // Ascending order matters: each constant is held against its already raised neighbour, so 12 and
  // 12 become 12 and 12.0012 and no difference below is zero.
  for (std::size_t i = 1; i < taus.size(); ++i)
    taus[i] = std::max(taus[i], taus[i - 1] * (1.0 + kSeparation));
  for (std::size_t i = 0; i < taus.size(); ++i) {
    // For the constants 2 and 12 the areas come out as -0.2 and 1.2, which add up to 1.
    double coefficient = std::pow(taus[i], static_cast<double>(taus.size()) - 2.0);
    for (std::size_t j = 0; j < taus.size(); ++j)
      if (j != i) coefficient /= taus[i] - taus[j];
    _terms.push_back(Exponential{taus[i], coefficient * taus[i], std::exp(-_period / taus[i])});
  }
}

double KLWaveformPulse::integral(double from, double to) const {
  double sum = 0.0;
  for (const Exponential& term : _terms)
    sum += term.area * (std::exp(-from / term.tau) - std::exp(-to / term.tau));
  return sum;
}

void KLWaveformPulse::add(double amplitude, double arrival, std::vector<double>& samples) const {
  const double bins = std::floor((arrival - _first) / _period);
  // Compared as a double, before the cast, so a very late arrival cannot overflow the index.
  if (!(bins < static_cast<double>(samples.size()))) return;
  std::size_t bin = 0;
  // Each term's e^(-t/tau) at the start of `bin`, t from the arrival; the
  // first bin the pulse reaches may begin before it.
  std::array<double, 3> at_edge{};
  if (bins >= 0.0) {
    bin = static_cast<std::size_t>(bins);
    // With first 0, period 10 and arrival 23, bin 2 gets the pulse from 0 to 7 ns.
    const double end = _first + static_cast<double>(bin + 1) * _period - arrival;
    samples[bin] += amplitude * integral(0.0, end);
    for (std::size_t i = 0; i < _terms.size(); ++i) at_edge[i] = std::exp(-end / _terms[i].tau);
    ++bin;
  } else {
    for (std::size_t i = 0; i < _terms.size(); ++i)
      at_edge[i] = std::exp(-(_first - arrival) / _terms[i].tau);
  }
  for (; bin < samples.size(); ++bin) {
    double value = 0.0;
    for (std::size_t i = 0; i < _terms.size(); ++i) {
      const double next = at_edge[i] * _terms[i].decay_per_bin;
      value += _terms[i].area * (at_edge[i] - next);
      at_edge[i] = next;
    }
    samples[bin] += amplitude * value;
  }
}

}  // namespace NEBU
