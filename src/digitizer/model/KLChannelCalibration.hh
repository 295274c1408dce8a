#ifndef NEBU_DIGITIZER_MODEL_KLCHANNELCALIBRATION_HH
#define NEBU_DIGITIZER_MODEL_KLCHANNELCALIBRATION_HH

#include <cstddef>
#include <optional>
#include <vector>

#include "digitizer/model/KLCalibrationFile.hh"
#include "digitizer/model/KLReadoutSettings.hh"

namespace NEBU {

// The readout channels of the geometry, a cell and one of its two PMTs each,
// in increasing cell order and PMT 0 before PMT 1: the order of every
// per-channel draw. Each carries what the board needs to read it out: the
// board's settings, replaced by what a calibration file gives for it, and a
// gain miscalibration. Built once at birth.
class KLChannelCalibration {
 public:
  struct Channel {
    int cell;
    int pmt;
    // Multiplies the channel's photoelectron sum: the calibration's relative
    // gain times the miscalibration.
    double gain;
    // The board's baseline, ADC counts.
    int pedestal;
    // Standard deviation of the electronics noise, ADC counts.
    double noise_sigma;
    // The channel's own zero-suppression threshold, ADC counts.
    std::optional<int> threshold;
    // A dead channel never gives a digit.
    bool dead;
  };

  // No channels.
  KLChannelCalibration() = default;
  // Every channel of the `cells` (increasing numbers) with the board's
  // settings and the entries of `file`. An entry for a cell that the
  // geometry lacks, or with a pedestal that leaves no room below the ADC
  // range, fails with an Exception at "Ardonel::_birth". With a
  // miscalibration spread s, every channel's gain is multiplied by
  // max(0, 1 + s g), g a Gauss deviate drawn in channel order from an engine
  // of its own seeded with the settings' seed: the same for every module born
  // with that seed, in any process.
  KLChannelCalibration(const std::vector<int>& cells, const KLReadoutSettings& settings,
                       const std::optional<KLCalibrationFile>& file);

  const std::vector<Channel>& channels() const { return _channels; }
  // The index of the channel of that cell and PMT in channels(); none when
  // the geometry has no such channel.
  std::optional<std::size_t> find(int cell, int pmt) const;
  // Some channel has noise, so every channel draws it.
  bool noisy() const { return _noisy; }
  // Channels may differ in gain, threshold or life.
  bool calibrated() const { return _calibrated; }

  void swap(KLChannelCalibration& other) noexcept;

 private:
  void apply(const KLCalibrationFile& file, const KLReadoutSettings& settings);
  void miscalibrate(double spread, long seed);

  std::vector<Channel> _channels;
  bool _noisy = false;
  bool _calibrated = false;
};

}  // namespace NEBU

#endif
