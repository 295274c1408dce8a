#ifndef NEBU_DIGITIZER_MODEL_KLREADOUTMODEL_HH
#define NEBU_DIGITIZER_MODEL_KLREADOUTMODEL_HH

#include <cstddef>
#include <optional>
#include <vector>

#include "digitizer/model/KLChannelCalibration.hh"
#include "digitizer/model/KLDigitMerger.hh"
#include "digitizer/model/KLReadoutDigit.hh"
#include "digitizer/model/KLReadoutSettings.hh"
#include "digitizer/model/KLWaveformReadout.hh"
#include "digitizer/model/KLYieldModel.hh"

namespace NEBU {

// What the board makes of the merged photoelectron counts of an event, with
// the effects that the datacards switch on (KLReadoutSettings): the pedestal
// and the ADC range, whose ADC rounds the whole raw count; electronics noise
// on every readout channel of the geometry; the channels' calibration
// (KLChannelCalibration): gains, thresholds, dead channels; the PMT's
// non-linearity; the time of each digit, with a resolution that can depend
// on its amplitude, and the board's gate in time. It works on merge
// groups and plain structs, not on documents. With every effect off it is not
// used: event assembly then converts the counts with the plain truncation,
// so the default output keeps every byte.
class KLReadoutModel {
 public:
  // The digits of one event, in output order, and the room to make them,
  // kept from event to event so that it is made once.
  struct Event {
    std::vector<KLReadoutDigit> digits;
    // Per channel of the geometry: its noise in this event, ADC counts, and
    // whether a merge group read it out.
    std::vector<double> noise;
    std::vector<unsigned char> read;
    KLWaveformReadout::Work waveform;
  };

  // Every effect off.
  KLReadoutModel() = default;
  KLReadoutModel(const KLReadoutSettings& settings, KLChannelCalibration channels);

  // Some effect is on: event assembly takes the readout's path.
  bool active() const {
    return adc_range_on() || _channels.noisy() || _channels.calibrated() || time_on() ||
           truth_links() || _settings.linearity_limit.has_value() || _waveform;
  }
  // How the yield model spreads the gain.
  KLYieldModel::Gain gain() const {
    return _settings.gain_per_photoelectron ? KLYieldModel::Gain::kPerPhotoelectron
                                            : KLYieldModel::Gain::kPerHit;
  }
  // The readout needs the mean gain to count photoelectrons.
  bool needs_pmt_gain() const {
    return _settings.linearity_limit.has_value() || _settings.time_resolution_stochastic > 0.0;
  }
  // Each digit lists the per-PMT records of its group.
  bool truth_links() const { return _settings.truth_links; }
  bool adc_range_on() const { return _settings.adc_range_max.has_value(); }
  // Digits get a time, so hits need theirs.
  bool time_on() const { return _settings.light_speed.has_value(); }
  // When the light of a hit at `hit_time` (ns) reaches a PMT `distance` (mm)
  // away along the fibres. Needs time_on().
  double arrival_time(double hit_time, double distance) const {
    return hit_time + distance / *_settings.light_speed;
  }
  // Whether light reaching a PMT at `arrival` (ns) lies in the board's gate,
  // whose ends belong to it. Needs time_on().
  bool in_window(double arrival) const {
    return !(_settings.window_start && arrival < *_settings.window_start) &&
           !(_settings.window_end && arrival > *_settings.window_end);
  }
  // The channels of the geometry as birth calibrated them.
  const KLChannelCalibration& channels() const { return _channels; }
  // Every channel of the geometry is read out in every event, hit or not.
  bool reads_every_channel() const { return _channels.noisy() && !_waveform; }
  // With the waveform and its samples written: the record of each digit,
  // samples() raw counts.
  const KLWaveformReadout* waveform() const { return _waveform ? &*_waveform : nullptr; }

  // The digits of one event, from the merge groups that `merger` made of
  // `records` (which give npe and, with the time on, arrival_time per
  // record): first those of the groups, in group order, each sum converted
  // with `adc_factor` (amplified photoelectrons per ADC count) and, where
  // needs_pmt_gain(), counted in photoelectrons with `pmt_gain` (the mean
  // gain); then those of
  // the channels without a group, in channel order, that the noise alone
  // lifts above the threshold. With zero suppression on (`zero_suppression`
  // holds the board's threshold) a digit is written when its charge is above
  // its channel's threshold, or else the board's; with it off, when its charge
  // is above 0. A dead channel gives none. A digit's time is the earliest
  // arrival among the records of its group that have photoelectrons.
  //
  // With the waveform on, KLWaveformReadout makes the digits instead, from
  // the groups alone, and their times are smeared and binned as above.
  //
  // Draws from CLHEP's default engine: first the noise of every channel, in
  // channel order; last, with a time resolution (either term), one Gauss
  // draw per digit with a time, in output order. A group on a channel that the geometry
  // lacks fails, once channels differ, with an Exception at
  // "Ardonel::fill_kl_evt".
  template <typename Records>
  void read_out(const std::vector<KLDigitMerger::Group>& groups, const KLDigitMerger& merger,
                Records& records, std::optional<int> zero_suppression, double adc_factor,
                double pmt_gain, Event& event) const {
    if (_waveform) {
      _waveform->read_out(
          groups, merger, records, _channels, zero_suppression, adc_factor,
          [this, pmt_gain](double amplified) { return anode_sum(amplified, pmt_gain); },
          event.digits, event.waveform);
      measure_times(event);
      return;
    }
    begin_event(event);
    const Conversion conversion{adc_factor, pmt_gain, zero_suppression};
    for (const KLDigitMerger::Group& group : groups)
      read_group(group, time_on() ? earliest_arrival(group, merger, records) : std::nullopt,
                 conversion, event);
    finish_event(zero_suppression, event);
  }

  void swap(KLReadoutModel& other) noexcept;

 private:
  struct Charge {
    int counts;
    bool saturated;
  };
  // What turns a sum into a digit.
  struct Conversion {
    double adc_factor;
    double pmt_gain;
    std::optional<int> zero_suppression;
  };

  template <typename Records>
  static std::optional<double> earliest_arrival(const KLDigitMerger::Group& group,
                                                const KLDigitMerger& merger, Records& records) {
    std::optional<double> earliest;
    for (std::size_t record = group.first; record != KLDigitMerger::kEnd;
         record = merger.next(record)) {
      if (records.npe(record) <= 0) continue;
      const double arrival = records.arrival_time(record);
      if (!earliest || arrival < *earliest) earliest = arrival;
    }
    return earliest;
  }

  // The board's ADC quantises the charges: it has a range, or noise.
  bool board_adc() const { return adc_range_on() || _channels.noisy(); }
  // Channels differ, so a sum needs the channel it stands on.
  bool per_channel() const { return _channels.noisy() || _channels.calibrated(); }
  // Clears the event and draws the noise of every channel.
  void begin_event(Event& event) const;
  void read_group(const KLDigitMerger::Group& group, std::optional<double> arrival,
                  const Conversion& conversion, Event& event) const;
  // The amplified sum at the anode: the channel's gain, then the PMT's
  // non-linearity.
  double anode_sum(double amplified, double pmt_gain) const;
  // The digits of noise alone, then the times of all.
  void finish_event(std::optional<int> zero_suppression, Event& event) const;
  // Appends the digit of `channel` when it passes.
  // `photoelectrons` sets its time's resolution.
  void write(const KLChannelCalibration::Channel& channel, std::size_t first, double signal,
             std::optional<double> arrival, double photoelectrons,
             std::optional<int> zero_suppression, Event& event) const;
  // Smears and bins the time of each digit that has one.
  void measure_times(Event& event) const;
  double measured_time(double arrival, double photoelectrons) const;
  // The standard deviation of the smearing of a time of `photoelectrons`.
  double time_sigma(double photoelectrons) const;
  // The channel of a group. When every channel is read out, marks it read
  // and gives its noise.
  KLChannelCalibration::Channel channel_of(const KLDigitMerger::Group& group, Event& event,
                                           double& noise) const;
  // The written charge of `channel` whose signal and noise add up to `signal`
  // ADC counts.
  Charge convert(const KLChannelCalibration::Channel& channel, double signal) const;

  KLReadoutSettings _settings;
  KLChannelCalibration _channels;
  std::optional<KLWaveformReadout> _waveform;
};

}  // namespace NEBU

#endif
