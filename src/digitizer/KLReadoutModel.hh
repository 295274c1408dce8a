#ifndef NEBU_DIGITIZER_KLREADOUTMODEL_HH
#define NEBU_DIGITIZER_KLREADOUTMODEL_HH

#include <cstddef>
#include <optional>
#include <vector>

#include "digitizer/KLChannelCalibration.hh"
#include "digitizer/KLDigitMerger.hh"
#include "digitizer/KLReadoutDigit.hh"
#include "digitizer/KLReadoutSettings.hh"

namespace NEBU {

// What the board makes of the merged photoelectron counts of an event, with
// the effects that the datacards switch on (KLReadoutSettings): the pedestal
// and the ADC range, electronics noise on every readout channel of the
// geometry, and the channels' calibration (KLChannelCalibration): gains,
// thresholds, dead channels. With every effect off it is not used: event assembly then
// converts the counts exactly as the Part defines, so the default output
// keeps every byte.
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
  };

  // Every effect off.
  KLReadoutModel() = default;
  KLReadoutModel(const KLReadoutSettings& settings, KLChannelCalibration channels);

  // Some effect is on: event assembly takes the readout's path.
  bool active() const { return adc_range_on() || _channels.noisy() || _channels.calibrated(); }
  bool adc_range_on() const { return _settings.adc_range_max.has_value(); }
  // Every channel of the geometry is read out in every event, hit or not.
  bool reads_every_channel() const { return _channels.noisy(); }

  // The digits of one event: those of its merge groups, in group order, each
  // sum converted with `adc_factor` (amplified photoelectrons per ADC count);
  // then those of the channels without a group, in channel order, that the
  // noise alone lifts above the threshold. With zero suppression on
  // (`zero_suppression` holds the board's threshold) a digit is written when
  // its charge is above its channel's threshold, or the board's; with it
  // off, when its charge is above 0. A dead channel gives none. Draws the
  // noise of every channel first, in channel order, from CLHEP's default
  // engine. A group on a channel that the geometry lacks fails, once
  // channels differ, with an Exception at "Ardonel::fill_kl_evt".
  void read_out(const std::vector<KLDigitMerger::Group>& groups,
                std::optional<int> zero_suppression, double adc_factor, Event& event) const;

  void swap(KLReadoutModel& other) noexcept;

 private:
  struct Charge {
    int counts;
    bool saturated;
  };

  // Channels differ, so a sum needs the channel it stands on.
  bool per_channel() const { return _channels.noisy() || _channels.calibrated(); }
  void draw_noise(Event& event) const;
  // Appends the digit of `channel` when it passes.
  void write(const KLChannelCalibration::Channel& channel, std::size_t first, double signal,
             std::optional<int> zero_suppression, Event& event) const;
  // The channel of a group, and its index when the geometry has it.
  KLChannelCalibration::Channel channel_of(const KLDigitMerger::Group& group, Event& event,
                                           double& noise) const;
  // The written charge of `channel` whose signal and noise add up to `signal`
  // ADC counts.
  Charge convert(const KLChannelCalibration::Channel& channel, double signal) const;

  KLReadoutSettings _settings;
  KLChannelCalibration _channels;
};

}  // namespace NEBU

#endif
