#ifndef NEBU_DIGITIZER_MODEL_KLWAVEFORMREADOUT_HH
#define NEBU_DIGITIZER_MODEL_KLWAVEFORMREADOUT_HH

#include <cstddef>
#include <optional>
#include <vector>

#include <CLHEP/Random/RandGauss.h>

#include "digitizer/model/KLChannelCalibration.hh"
#include "digitizer/model/KLDigitMerger.hh"
#include "digitizer/model/KLReadoutDigit.hh"
#include "digitizer/model/KLWaveformPulse.hh"
#include "digitizer/model/KLWaveformSettings.hh"

namespace NEBU {

// The sampled readout: each channel with a merge group becomes a record of
// samples, the pulses of its hits added up (KLWaveformPulse) on the
// channel's pedestal, with white noise per sample and the noise its board
// shares, each sample rounded and held in the ADC range. The board reads a
// digit from the record: the charge is the sum of the samples above the
// pedestal in the integration window, the time the constant-fraction time.
// It costs per sample and per hit, whatever the photoelectron counts.
class KLWaveformReadout {
 public:
  // Room kept from event to event.
  struct Work {
    // The record being made, ADC counts above the pedestal, then raw.
    std::vector<double> signal;
    std::vector<int> raw;
    // The common noise of the boards drawn in this event, `samples` values
    // each, and for each board its place there plus one (0: not drawn).
    std::vector<double> common;
    std::vector<std::size_t> board_place;
    std::vector<std::size_t> boards_drawn;
    // The records of the written digits, one after another.
    std::vector<int> written;
  };

  KLWaveformReadout(const KLWaveformSettings& settings, int adc_range_max);

  int samples() const { return _settings.samples; }
  bool write_samples() const { return _settings.write_samples; }

  // The digits of the merge `groups` into `digits`, in group order, the
  // area of a record's pulse npe gain r / `adc_factor` ADC counts, r the
  // ratio of anode_sum(s) to s for the channel's sum s = sum npe gain (the
  // PMT's non-linearity; 1 for s = 0). A digit is
  // written when a sample of the window exceeds the pedestal by more than
  // the channel's threshold, or else the board's (`zero_suppression`), or 0
  // with zero suppression off. A dead channel gives none and draws nothing.
  //
  // Draws from CLHEP's default engine, group by group: the common noise of
  // the channel's board, one Gauss per sample, when the board has none yet
  // in this event; one Gauss per record with photoelectrons, in record
  // order, for the transit time; one Gauss per sample for the white noise.
  // Each only with its spread above 0.
  template <typename Records, typename AnodeSum>
  void read_out(const std::vector<KLDigitMerger::Group>& groups, const KLDigitMerger& merger,
                Records& records, const KLChannelCalibration& channels,
                std::optional<int> zero_suppression, double adc_factor, AnodeSum&& anode_sum,
                std::vector<KLReadoutDigit>& digits, Work& work) const {
    digits.clear();
    begin_event(channels, work);
    for (const KLDigitMerger::Group& group : groups) {
      const std::size_t index = channel_index(channels, group);
      const KLChannelCalibration::Channel& channel = channels.channels()[index];
      if (channel.dead) continue;
      const double* common = common_noise(index, work);
      work.signal.assign(work.signal.size(), 0.0);
      const double sum = group.npe * channel.gain;
      const double scale = sum > 0.0 ? anode_sum(sum) / sum / adc_factor : 1.0 / adc_factor;
      for (std::size_t record = group.first; record != KLDigitMerger::kEnd;
           record = merger.next(record)) {
        const int npe = records.npe(record);
        if (npe <= 0) continue;
        _pulse.add(npe * channel.gain * scale, records.arrival_time(record) + jitter(),
                   work.signal);
      }
      const int threshold = zero_suppression ? channel.threshold.value_or(*zero_suppression) : 0;
      read_record(channel, common, threshold, group.first, digits, work);
    }
  }

 private:
  void begin_event(const KLChannelCalibration& channels, Work& work) const;
  static std::size_t channel_index(const KLChannelCalibration& channels,
                                   const KLDigitMerger::Group& group);
  // The common noise of the board of channel `index`, drawn on first use in
  // an event; none without it.
  const double* common_noise(std::size_t index, Work& work) const;
  double jitter() const {
    return _settings.transit_time_spread > 0.0
               ? _settings.transit_time_spread * CLHEP::RandGauss::shoot()
               : 0.0;
  }
  // Digitizes the record in work.signal and appends its digit when it passes.
  void read_record(const KLChannelCalibration::Channel& channel, const double* common,
                   int threshold, std::size_t first, std::vector<KLReadoutDigit>& digits,
                   Work& work) const;
  // Where the samples of the window, above the pedestal, first reach the
  // fraction of their peak `peak` (above 0), interpolated linearly between
  // the centres of two samples, ns.
  double cfd_time(const std::vector<int>& raw, int pedestal, int peak) const;
  double sample_centre(int index) const {
    return _settings.first_sample_time + (index + 0.5) * _settings.sampling_period;
  }

  KLWaveformSettings _settings;
  int _adc_range_max;
  KLWaveformPulse _pulse;
};

}  // namespace NEBU

#endif
