/*
 * Builds the table of readout channels in three steps: board settings for each channel, then the
 * file's entries, then the random gain spread. The two summary flags are set last, from the
 * finished table and the settings. The table is sorted by cell and PMT, and both the binary search
 * in find() and the sequence of gain draws rely on that order.
 */
#include "digitizer/model/KLChannelCalibration.hh"

#include <algorithm>
#include <string>
#include <utility>

#include <CLHEP/Random/JamesRandom.h>
#include <CLHEP/Random/RandGauss.h>

namespace NEBU {

KLChannelCalibration::KLChannelCalibration(const std::vector<int>& cells,
                                           const KLReadoutSettings& settings,
                                           const std::optional<KLCalibrationFile>& file) {
  _channels.reserve(2 * cells.size());
  for (const int cell : cells)
    for (int pmt = 0; pmt < 2; ++pmt)
      _channels.push_back(
          Channel{cell, pmt, 1.0, settings.pedestal, settings.noise_sigma, std::nullopt, false});
  // The file must come first: it replaces gains, while the miscalibration multiplies them. A file
  // gain of 1.04 and a factor of 0.95 give 0.988; in the other order the factor would be lost.
  if (file) apply(*file, settings);
  if (settings.miscalibration_spread > 0.0)
    miscalibrate(settings.miscalibration_spread, settings.miscalibration_seed);
  _noisy = std::any_of(_channels.begin(), _channels.end(),
                       [](const Channel& channel) { return channel.noise_sigma > 0.0; });
  _calibrated = file || settings.miscalibration_spread > 0.0;
}

void KLChannelCalibration::apply(const KLCalibrationFile& file, const KLReadoutSettings& settings) {
  for (const KLCalibrationFile::Entry& entry : file.entries()) {
    const std::optional<std::size_t> index = find(entry.cell, entry.pmt);
    if (!index)
      file.fail_entry(entry.index,
                      ": cell " + std::to_string(entry.cell) + " is no KL cell of the geometry");
    Channel& channel = _channels[*index];
    if (entry.pedestal) {
      // A pedestal equal to the maximum is refused too: with a maximum of 100, 99 passes and 100
      // fails.
      if (settings.adc_range_max && *entry.pedestal >= *settings.adc_range_max)
        file.fail_entry(entry.index, ": \"pedestal\" is " + std::to_string(*entry.pedestal) +
                                         ", not below V1724_ADC_Range_Max (" +
                                         std::to_string(*settings.adc_range_max) + ")");
      channel.pedestal = *entry.pedestal;
    }
    channel.gain = entry.gain.value_or(channel.gain);
    channel.noise_sigma = entry.noise.value_or(channel.noise_sigma);
    channel.threshold = entry.threshold;
    channel.dead = entry.dead;
  }
}

void KLChannelCalibration::miscalibrate(double spread, long seed) {
  // Not the process-wide engine: its draws belong to the spills, and this
  // sequence must not depend on which spill a process saw first.
  CLHEP::HepJamesRandom engine(seed);
  // The generator refers to the local engine without owning it, so the engine is declared first
  // and outlives it.
  CLHEP::RandGauss gauss(engine);
  // Each channel takes one draw, dead ones included, so a file's entries do not shift the factors
  // of other channels. With spread 0.05, a deviate of -2 gives 0.9; one below -20 would turn the
  // gain negative and is held at 0.
  for (Channel& channel : _channels) channel.gain *= std::max(0.0, 1.0 + spread * gauss.fire());
}

std::optional<std::size_t> KLChannelCalibration::find(int cell, int pmt) const {
  const auto before = [](const Channel& channel, const std::pair<int, int>& wanted) {
    return std::make_pair(channel.cell, channel.pmt) < wanted;
  };
  const auto found =
      std::lower_bound(_channels.begin(), _channels.end(), std::make_pair(cell, pmt), before);
  // lower_bound gives the first channel not before the wanted one, which may be another. With
  // cells 3 and 7, both (7, 0) and (5, 0) land on index 2, and only the first matches.
  if (found == _channels.end() || found->cell != cell || found->pmt != pmt) return std::nullopt;
  return static_cast<std::size_t>(found - _channels.begin());
}

void KLChannelCalibration::swap(KLChannelCalibration& other) noexcept {
  _channels.swap(other._channels);
  std::swap(_noisy, other._noisy);
  std::swap(_calibrated, other._calibrated);
}

}  // namespace NEBU
