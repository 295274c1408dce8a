/*
 * Builds the table of readout channels, two per cell with the board's pedestal and noise, and
 * finds channels in it by binary search. The constructor never sorts, so lookups are right only
 * when the cells come in increasing order.
 */
#include "digitizer/KLChannelCalibration.hh"

#include <algorithm>
#include <utility>

namespace NEBU {

KLChannelCalibration::KLChannelCalibration(const std::vector<int>& cells,
                                           const KLReadoutSettings& settings) {
  _channels.reserve(2 * cells.size());
  for (const int cell : cells)
    for (int pmt = 0; pmt < 2; ++pmt)
      _channels.push_back(Channel{cell, pmt, settings.pedestal, settings.noise_sigma});
  _noisy = std::any_of(_channels.begin(), _channels.end(),
                       [](const Channel& channel) { return channel.noise_sigma > 0.0; });
}

std::optional<std::size_t> KLChannelCalibration::find(int cell, int pmt) const {
  const auto before = [](const Channel& channel, const std::pair<int, int>& wanted) {
    return std::make_pair(channel.cell, channel.pmt) < wanted;
  };
  const auto found =
      std::lower_bound(_channels.begin(), _channels.end(), std::make_pair(cell, pmt), before);
  // The search stops at the first channel not before the wanted one: with cells 3 and 5, (4, 0)
  // lands on (5, 0), index 2, and is refused here.
  if (found == _channels.end() || found->cell != cell || found->pmt != pmt) return std::nullopt;
  return static_cast<std::size_t>(found - _channels.begin());
}

void KLChannelCalibration::swap(KLChannelCalibration& other) noexcept {
  _channels.swap(other._channels);
  std::swap(_noisy, other._noisy);
}

}  // namespace NEBU
