#include "digitizer/model/KLReadoutModel.hh"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <CLHEP/Random/RandGauss.h>

#include "digitizer/model/ArdonelLocations.hh"
#include "digitizer/model/Saturation.hh"
#include "framework/library/Exception.hh"

namespace NEBU {

KLReadoutModel::KLReadoutModel(const KLReadoutSettings& settings, KLChannelCalibration channels)
    : _settings(settings), _channels(std::move(channels)) {
  // Without a range the samples are held within what a count can be.
  if (settings.waveform)
    _waveform.emplace(*settings.waveform,
                      settings.adc_range_max.value_or(std::numeric_limits<int>::max()));
}

void KLReadoutModel::begin_event(Event& event) const {
  event.digits.clear();
  if (!reads_every_channel()) return;
  const std::vector<KLChannelCalibration::Channel>& channels = _channels.channels();
  event.noise.resize(channels.size());
  event.read.assign(channels.size(), 0);
  for (std::size_t index = 0; index < channels.size(); ++index)
    event.noise[index] = channels[index].noise_sigma * CLHEP::RandGauss::shoot();
}

void KLReadoutModel::read_group(const KLDigitMerger::Group& group, std::optional<double> arrival,
                                const Conversion& conversion, Event& event) const {
  double noise = 0.0;
  const KLChannelCalibration::Channel channel = channel_of(group, event, noise);
  const double photoelectrons = needs_pmt_gain() ? group.npe / conversion.pmt_gain : 0.0;
  write(channel, group.first,
        anode_sum(group.npe * channel.gain, conversion.pmt_gain) / conversion.adc_factor + noise,
        arrival, photoelectrons, conversion.zero_suppression, event);
}

double KLReadoutModel::anode_sum(double amplified, double pmt_gain) const {
  if (!_settings.linearity_limit || !(pmt_gain > 0.0)) return amplified;
  // The anode's current flattens out as the pulse grows (space charge): the
  // sum of s photoelectrons gives N (1 - exp(-s / N)) of them.
  const double limit = *_settings.linearity_limit;
  return -std::expm1(-(amplified / pmt_gain) / limit) * limit * pmt_gain;
}

void KLReadoutModel::finish_event(std::optional<int> zero_suppression, Event& event) const {
  if (reads_every_channel()) {
    const std::vector<KLChannelCalibration::Channel>& channels = _channels.channels();
    for (std::size_t index = 0; index < channels.size(); ++index)
      if (!event.read[index])
        write(channels[index], KLReadoutDigit::kNoRecord, event.noise[index], std::nullopt, 0.0,
              zero_suppression, event);
  }
  measure_times(event);
}

void KLReadoutModel::measure_times(Event& event) const {
  if (!time_on()) return;
  for (KLReadoutDigit& digit : event.digits)
    if (digit.time) digit.time = measured_time(*digit.time, digit.photoelectrons);
}

void KLReadoutModel::write(const KLChannelCalibration::Channel& channel, std::size_t first,
                           double signal, std::optional<double> arrival, double photoelectrons,
                           std::optional<int> zero_suppression, Event& event) const {
  if (channel.dead) return;
  const int threshold = zero_suppression ? channel.threshold.value_or(*zero_suppression) : 0;
  const Charge charge = convert(channel, signal);
  if (threshold < charge.counts)
    event.digits.push_back(KLReadoutDigit{first, channel.cell, channel.pmt, charge.counts,
                                          charge.saturated, arrival, photoelectrons});
}

double KLReadoutModel::measured_time(double arrival, double photoelectrons) const {
  double time = arrival;
  if (_settings.time_resolution > 0.0 || _settings.time_resolution_stochastic > 0.0)
    time += time_sigma(photoelectrons) * CLHEP::RandGauss::shoot();
  // The board gives the start of the bin the time falls in.
  if (_settings.tdc_bin_width)
    time = std::floor(time / *_settings.tdc_bin_width) * *_settings.tdc_bin_width;
  return time;
}

double KLReadoutModel::time_sigma(double photoelectrons) const {
  const double constant = _settings.time_resolution;
  const double stochastic = _settings.time_resolution_stochastic;
  // A pulse's rise is sampled by its photoelectrons: the more, the less its
  // start wanders.
  if (stochastic == 0.0 || !(photoelectrons > 0.0)) return constant;
  return std::sqrt(stochastic * stochastic / photoelectrons + constant * constant);
}

KLChannelCalibration::Channel KLReadoutModel::channel_of(const KLDigitMerger::Group& group,
                                                         Event& event, double& noise) const {
  const std::optional<std::size_t> index = _channels.find(group.cell, group.pmt);
  if (index) {
    if (reads_every_channel()) {
      event.read[*index] = 1;
      noise = event.noise[*index];
    }
    return _channels.channels()[*index];
  }
  // Only a record made by hand can stand on a cell that the geometry lacks.
  if (per_channel())
    throw Exception(Exception::recoverable,
                    "Cell " + std::to_string(group.cell) + ", PMT " + std::to_string(group.pmt) +
                        " is no readout channel of the geometry",
                    ArdonelLocation::kFillKLEvt);
  return KLChannelCalibration::Channel{group.cell, group.pmt,    1.0,  _settings.pedestal,
                                       0.0,        std::nullopt, false};
}

KLReadoutModel::Charge KLReadoutModel::convert(const KLChannelCalibration::Channel& channel,
                                               double signal) const {
  // Without the board's ADC, the plain conversion: truncated toward zero.
  if (!board_adc()) return Charge{whole_to_int(std::trunc(signal)), false};
  // The board's ADC quantises the baseline, the signal and the noise as one
  // voltage, to the nearest count (a half count up), from 0 to the top of
  // its range, and holds what lies beyond either end there; it writes the
  // count above the baseline.
  const double raw = std::floor((channel.pedestal + signal) + 0.5);
  if (!_settings.adc_range_max) return Charge{whole_to_int(raw - channel.pedestal), false};
  const double range = *_settings.adc_range_max;
  const double held = std::clamp(raw, 0.0, range);
  return Charge{static_cast<int>(held) - channel.pedestal, raw > range};
}

void KLReadoutModel::swap(KLReadoutModel& other) noexcept {
  std::swap(_settings, other._settings);
  _channels.swap(other._channels);
  std::swap(_waveform, other._waveform);
}

}  // namespace NEBU
