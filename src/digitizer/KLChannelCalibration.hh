#ifndef NEBU_DIGITIZER_KLCHANNELCALIBRATION_HH
#define NEBU_DIGITIZER_KLCHANNELCALIBRATION_HH

#include <cstddef>
#include <optional>
#include <vector>

#include "digitizer/KLReadoutSettings.hh"

namespace NEBU {

// The readout channels of the geometry, a cell and one of its two PMTs each,
// in increasing cell order and PMT 0 before PMT 1: the order of every
// per-channel draw. Each carries what the board needs to read it out. Built
// once at birth.
class KLChannelCalibration {
 public:
  struct Channel {
    int cell;
    int pmt;
    // The board's baseline, ADC counts.
    int pedestal;
    // Standard deviation of the electronics noise, ADC counts.
    double noise_sigma;
  };

  // No channels.
  KLChannelCalibration() = default;
  // Every channel of the `cells` (increasing numbers) with the board's
  // settings.
  KLChannelCalibration(const std::vector<int>& cells, const KLReadoutSettings& settings);

  const std::vector<Channel>& channels() const { return _channels; }
  // The index of the channel of that cell and PMT in channels(); none when
  // the geometry has no such channel.
  std::optional<std::size_t> find(int cell, int pmt) const;
  // Some channel has noise, so every channel draws it.
  bool noisy() const { return _noisy; }

  void swap(KLChannelCalibration& other) noexcept;

 private:
  std::vector<Channel> _channels;
  bool _noisy = false;
};

}  // namespace NEBU

#endif
