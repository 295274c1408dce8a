#include "digitizer/model/KLReadoutModel.hh"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include <CLHEP/Random/RandGauss.h>

#include "digitizer/model/ArdonelLocations.hh"
#include "digitizer/model/Saturation.hh"
#include "framework/library/Exception.hh"

namespace NEBU {

KLReadoutModel::KLReadoutModel(const KLReadoutSettings& settings, KLChannelCalibration channels)
    : _settings(settings), _channels(std::move(channels)) {}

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
                                std::optional<int> zero_suppression, double adc_factor,
                                Event& event) const {
  double noise = 0.0;
  const KLChannelCalibration::Channel channel = channel_of(group, event, noise);
  write(channel, group.first, (group.npe * channel.gain) / adc_factor + noise, arrival,
        zero_suppression, event);
}

void KLReadoutModel::finish_event(std::optional<int> zero_suppression, Event& event) const {
  if (reads_every_channel()) {
    const std::vector<KLChannelCalibration::Channel>& channels = _channels.channels();
    for (std::size_t index = 0; index < channels.size(); ++index)
      if (!event.read[index])
        write(channels[index], KLReadoutDigit::kNoRecord, event.noise[index], std::nullopt,
              zero_suppression, event);
  }
  if (!time_on()) return;
  for (KLReadoutDigit& digit : event.digits)
    if (digit.time) digit.time = measured_time(*digit.time);
}

void KLReadoutModel::write(const KLChannelCalibration::Channel& channel, std::size_t first,
                           double signal, std::optional<double> arrival,
                           std::optional<int> zero_suppression, Event& event) const {
  if (channel.dead) return;
  const int threshold = zero_suppression ? channel.threshold.value_or(*zero_suppression) : 0;
  const Charge charge = convert(channel, signal);
  if (threshold < charge.counts)
    event.digits.push_back(
        KLReadoutDigit{first, channel.cell, channel.pmt, charge.counts, charge.saturated, arrival});
}

double KLReadoutModel::measured_time(double arrival) const {
  double time = arrival;
  if (_settings.time_resolution > 0.0)
    time += _settings.time_resolution * CLHEP::RandGauss::shoot();
  // The board gives the start of the bin the time falls in.
  if (_settings.tdc_bin_width)
    time = std::floor(time / *_settings.tdc_bin_width) * *_settings.tdc_bin_width;
  return time;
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
  // Without the board's ADC, the Part's conversion.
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
}

}  // namespace NEBU
