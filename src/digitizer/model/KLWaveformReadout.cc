/*
 * Digitizes the summed pulses of one channel at a time and reads charge, time and saturation from
 * the samples. For each event read_out calls begin_event first; then each group goes through
 * channel_index and, unless its channel is dead, common_noise, the summing of its pulses in
 * work.signal and read_record. These steps share their state through Work, while the object itself
 * stays unchanged.
 */
#include "digitizer/model/KLWaveformReadout.hh"

#include <algorithm>
#include <cmath>
#include <string>

#include "digitizer/model/ArdonelLocations.hh"
#include "digitizer/model/Saturation.hh"
#include "framework/library/Exception.hh"

namespace NEBU {

KLWaveformReadout::KLWaveformReadout(const KLWaveformSettings& settings, int adc_range_max)
    : _settings(settings), _adc_range_max(adc_range_max), _pulse(settings) {}

void KLWaveformReadout::begin_event(const KLChannelCalibration& channels, Work& work) const {
  const auto samples = static_cast<std::size_t>(_settings.samples);
  work.signal.resize(samples);
  work.raw.resize(samples);
  work.written.clear();
  // Rounded up, so that a partly filled last board has a place too: 20 channels at 8 per board
  // give 3.
  const std::size_t boards = (channels.channels().size() + _settings.channels_per_board - 1) /
                             _settings.channels_per_board;
  work.board_place.resize(boards, 0);
  // The resize zeroes new places only, so the boards of the last event are reset here, before the
  // list that names them is cleared.
  for (const std::size_t board : work.boards_drawn) work.board_place[board] = 0;
  work.boards_drawn.clear();
  work.common.clear();
}

std::size_t KLWaveformReadout::channel_index(const KLChannelCalibration& channels,
                                             const KLDigitMerger::Group& group) {
  const std::optional<std::size_t> index = channels.find(group.cell, group.pmt);
  // Only a record made by hand can stand on a cell that the geometry lacks.
  if (!index)
    throw Exception(Exception::recoverable,
                    "Cell " + std::to_string(group.cell) + ", PMT " + std::to_string(group.pmt) +
                        " is no readout channel of the geometry",
                    ArdonelLocation::kFillKLEvt);
  return *index;
}

// Channels of one board get the same pointer and so identical noise. It points into work.common,
// which may move when another board is drawn, so it must be used before the next call. With 100
// samples the second board drawn begins at 100 and is stored as 101.
const double* KLWaveformReadout::common_noise(std::size_t index, Work& work) const {
  if (_settings.common_noise_sigma <= 0.0) return nullptr;
  const auto samples = static_cast<std::size_t>(_settings.samples);
  const std::size_t board = index / _settings.channels_per_board;
  if (!work.board_place[board]) {
    work.board_place[board] = work.common.size() + 1;
    work.boards_drawn.push_back(board);
    for (std::size_t sample = 0; sample < samples; ++sample)
      work.common.push_back(_settings.common_noise_sigma * CLHEP::RandGauss::shoot());
  }
  return work.common.data() + (work.board_place[board] - 1);
}

void KLWaveformReadout::read_record(const KLChannelCalibration::Channel& channel,
                                    const double* common, int threshold, std::size_t first,
                                    std::vector<KLReadoutDigit>& digits, Work& work) const {
  const auto range = static_cast<double>(_adc_range_max);
  const std::size_t samples = work.signal.size();
  for (std::size_t sample = 0; sample < samples; ++sample) {
    double value = channel.pedestal + work.signal[sample];
    if (common) value += common[sample];
    // Drawn for samples outside the window too and before the threshold test, so the number of
    // draws does not depend on whether a digit is written.
    if (channel.noise_sigma > 0.0) value += channel.noise_sigma * CLHEP::RandGauss::shoot();
    // Rounded half up, then held at either end of the range.
    work.raw[sample] = static_cast<int>(std::clamp(std::floor(value + 0.5), 0.0, range));
  }
  const int begin = _settings.integration_start;
  const int end = begin + _settings.integration_length;
  long long charge = 0;
  bool saturated = false;
  int peak = work.raw[begin] - channel.pedestal;
  for (int sample = begin; sample < end; ++sample) {
    // A sample below the pedestal lowers the charge instead of counting as 0.
    const int above = work.raw[sample] - channel.pedestal;
    charge += above;
    saturated = saturated || work.raw[sample] == _adc_range_max;
    peak = std::max(peak, above);
  }
  // A peak equal to the threshold gives no digit, so with a threshold of 0 or more cfd_time gets a
  // positive peak.
  if (peak <= threshold) return;
  KLReadoutDigit digit{first,       channel.cell,
                       channel.pmt, clamp_to_int(charge),
                       saturated,   cfd_time(work.raw, channel.pedestal, peak)};
  if (_settings.write_samples) {
    // Taken before the insert: the index in work.written at which this record begins.
    digit.samples = work.written.size();
    work.written.insert(work.written.end(), work.raw.begin(), work.raw.end());
  }
  digits.push_back(digit);
}

double KLWaveformReadout::cfd_time(const std::vector<int>& raw, int pedestal, int peak) const {
  const double level = _settings.cfd_fraction * peak;
  int sample = _settings.integration_start;
  // The peak itself reaches the level, so the search ends at the latest there.
  while (raw[sample] - pedestal < level) ++sample;
  if (sample == _settings.integration_start) return sample_centre(sample);
  // The earlier sample is below the level and the later one is not, so the divisor is positive.
  // With peak 40, fraction 0.5 and samples 10 then 30, the level 20 lies halfway: 5 ns after the
  // earlier centre at a period of 10 ns.
  const double before = raw[sample - 1] - pedestal;
  const double after = raw[sample] - pedestal;
  return sample_centre(sample - 1) +
         _settings.sampling_period * (level - before) / (after - before);
}

}  // namespace NEBU
