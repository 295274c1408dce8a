#include "reconstruction/model/KLCellReconstructor.hh"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "framework/library/Exception.hh"
#include "reconstruction/model/KLRecoLocations.hh"

namespace NEBU {

namespace {

[[noreturn]] void fail(const std::string& message) {
  throw Exception(Exception::recoverable, message, KLRecoLocation::kProcess);
}

double squared(double value) { return value * value; }

}  // namespace

KLCellReconstructor::KLCellReconstructor(const KLCellIndex& cells, KLRecoConstants constants,
                                         KLRecoCalibration calibration)
    : _constants(std::move(constants)), _calibration(std::move(calibration)) {
  // A channel's noise brings the board's ADC in for every channel.
  if (_calibration.noisy()) _constants.charge_bias = 0.0;
  // The channels come in cell order, PMT 0 before PMT 1, as the boards
  // read them.
  std::size_t channel = 0;
  for (const int number : cells.cell_numbers()) {
    const bool shared_board =
        _constants.sampled_time && _constants.sampled_time->same_board(channel, channel + 1);
    channel += 2;
    std::optional<Places> places;
    try {
      const KLCellIndex::Cell* cell = cells.find(number);
      places = Places{cell->pmt_position(0), cell->pmt_position(1), shared_board};
    } catch (const std::exception&) {
      // Such a cell fails when it has digits, as the digitizer fails at a hit.
    }
    _places.emplace(number, places);
  }
}

std::optional<KLCellReconstructor::LinearCharge> KLCellReconstructor::linear_charge(
    const KLPmtReading& reading) const {
  const double charge = reading.charge - _constants.charge_bias;
  if (!_constants.linearity_limit) return LinearCharge{charge, 1.0};
  // The anode's limit in ADC counts, N G / KLadcConversionFactor; the
  // linear anode s follows from q = K (1 - exp(-s / K)).
  const double limit = *_constants.linearity_limit * _constants.pmt_gain / _constants.adc_factor;
  const double fraction = charge / limit;
  if (!(fraction < 1.0)) return std::nullopt;
  return LinearCharge{-limit * std::log1p(-fraction), 1.0 / (1.0 - fraction)};
}

KLCellReconstructor::Light KLCellReconstructor::light(int cell, int pmt,
                                                      const KLPmtReading& reading,
                                                      double attenuation) const {
  const KLRecoCalibration::Channel channel = _calibration.channel(cell, pmt);
  const double gain = channel.gain;
  const double noise = channel.noise.value_or(_constants.noise_sigma);
  const double counts_per_mev =
      _constants.photoelectrons_per_mev * _constants.pmt_gain * gain / _constants.adc_factor;
  const LinearCharge charge = *linear_charge(reading);
  const double at_pmt = charge.counts / counts_per_mev;
  const double photoelectrons = _constants.photoelectrons_per_mev * at_pmt;
  const double gain_variance = squared(_constants.pmt_sigma_gain / _constants.pmt_gain);
  const double variance =
      (1.0 + _constants.photoelectrons_per_photon * attenuation) / photoelectrons +
      (_constants.gain_per_photoelectron ? gain_variance / photoelectrons : gain_variance) +
      _constants.noise_samples * (squared(noise) + _constants.common_noise_variance) *
          squared(charge.per_count / charge.counts);
  return {at_pmt, variance};
}

double KLCellReconstructor::time_variance(int cell, int pmt, const KLPmtReading& reading) const {
  const double constant = squared(_constants.time_resolution);
  if (_constants.time_resolution_stochastic == 0.0) return constant;
  // A charge beyond the anode's limit gives at least its own photoelectrons.
  const std::optional<LinearCharge> charge = linear_charge(reading);
  const double counts = charge ? charge->counts : reading.charge - _constants.charge_bias;
  const double photoelectrons =
      counts * _constants.adc_factor / (_constants.pmt_gain * _calibration.channel(cell, pmt).gain);
  if (!(photoelectrons > 0.0)) return constant;
  return squared(_constants.time_resolution_stochastic) / photoelectrons + constant;
}

KLCellReconstructor::SampledArrival KLCellReconstructor::sampled_arrival(
    int cell, int pmt, const KLPmtReading& reading) const {
  // A binned time is the start of its bin: the crossing is half a bin on.
  const double late = 0.5 * _constants.tdc_bin_width;
  const KLConstantFractionTime::Arrival arrival =
      _constants.sampled_time->arrival(*reading.time + late);
  const double noise = _calibration.channel(cell, pmt).noise.value_or(_constants.noise_sigma);
  // Each sample's noise, its board's and its rounding's, over the charge.
  const double sample_variance = squared(noise) + _constants.common_noise_variance + 1.0 / 12.0;
  const double jitter = sample_variance * squared(arrival.jitter / reading.charge);
  const double smearing =
      squared(_constants.time_resolution) + squared(_constants.tdc_bin_width) / 12.0;
  return {arrival.time - late,
          (jitter + smearing) / squared(arrival.slope) +
              squared(_constants.sampled_time->transit_time_spread()),
          arrival.sensitivities, 1.0 / (reading.charge * arrival.slope)};
}

std::optional<KLCellEstimate> KLCellReconstructor::reconstruct(
    int cell, const KLPmtReading (&readings)[2]) const {
  const auto found = _places.find(cell);
  if (found == _places.end())
    fail("Cell " + std::to_string(cell) + " is no KL cell of the geometry");
  if (!found->second)
    fail("Cell " + std::to_string(cell) + " has no PMT places (Pmt1Pos, Pmt2Pos) in the geometry");
  const Places& places = *found->second;
  const KLAttenuation& attenuation =
      _calibration.attenuation(cell) ? *_calibration.attenuation(cell) : _constants.attenuation;

  bool alive[2], used[2], saturated[2];
  for (int pmt = 0; pmt < 2; ++pmt) {
    alive[pmt] = readings[pmt].present && !_calibration.channel(cell, pmt).dead;
    // A charge at the anode's limit is saturated as one at the ADC's top.
    saturated[pmt] = readings[pmt].saturated || (alive[pmt] && !linear_charge(readings[pmt]));
  }
  // A saturated charge is a bound, used only when no other is there.
  const bool both_saturated = alive[0] && alive[1] && saturated[0] && saturated[1];
  for (int pmt = 0; pmt < 2; ++pmt)
    used[pmt] = alive[pmt] && (!saturated[pmt] || both_saturated) && linear_charge(readings[pmt]);
  if (!used[0] && !used[1]) return std::nullopt;

  KLCellEstimate estimate;
  estimate.cell = cell;
  estimate.saturated = (alive[0] && saturated[0]) || (alive[1] && saturated[1]);
  estimate.noise_only = true;
  for (int pmt = 0; pmt < 2; ++pmt)
    if (alive[pmt] && !readings[pmt].noise) estimate.noise_only = false;

  const double length = (places.pmt0 - places.pmt1).mag();
  const double half = 0.5 * length;
  const CLHEP::Hep3Vector middle = 0.5 * (places.pmt0 + places.pmt1);
  const CLHEP::Hep3Vector toward_pmt0 =
      length > 0.0 ? (places.pmt0 - places.pmt1) / length : CLHEP::Hep3Vector();

  // The place: from the times, from the ratio, or the middle when neither.
  const std::optional<double>& speed = _constants.light_speed;
  const bool timed = speed && alive[0] && alive[1] && readings[0].time && readings[1].time;
  // With samples the times are read back to the light's arrivals.
  std::optional<double> times[2] = {readings[0].time, readings[1].time};
  std::optional<SampledArrival> arrivals[2];
  if (_constants.sampled_time)
    for (int pmt = 0; pmt < 2; ++pmt)
      if (alive[pmt] && times[pmt]) {
        arrivals[pmt] = sampled_arrival(cell, pmt, readings[pmt]);
        times[pmt] = arrivals[pmt]->time;
      }
  if (timed && _constants.sampled_time) {
    // The board's common noise on the samples that both times weigh leaves
    // their difference.
    const double shared = places.shared_board
                              ? _constants.common_noise_variance *
                                    KLConstantFractionTime::shared(arrivals[0]->sensitivities,
                                                                   arrivals[1]->sensitivities) *
                                    arrivals[0]->per_sensitivity * arrivals[1]->per_sensitivity
                              : 0.0;
    estimate.along_time = 0.5 * (*times[1] - *times[0]) * *speed;
    estimate.along_time_error =
        0.5 * *speed * std::sqrt(arrivals[0]->variance + arrivals[1]->variance - 2.0 * shared);
  } else if (timed) {
    const double binning = squared(_constants.tdc_bin_width) / 12.0;
    estimate.along_time = 0.5 * (*readings[1].time - *readings[0].time) * *speed;
    estimate.along_time_error = 0.5 * *speed *
                                std::sqrt(time_variance(cell, 0, readings[0]) +
                                          time_variance(cell, 1, readings[1]) + 2.0 * binning);
  }
  Light lights[2] = {};
  KLAttenuation::Light at_pmts[2] = {};
  const auto lights_at = [&](double place) {
    for (int pmt = 0; pmt < 2; ++pmt) {
      if (!used[pmt]) continue;
      at_pmts[pmt] = attenuation.at(pmt == 0 ? half - place : half + place);
      lights[pmt] = light(cell, pmt, readings[pmt], at_pmts[pmt].factor);
    }
  };
  if (used[0] && used[1]) {
    // The light at a PMT does not depend on the place; its variance does.
    const double log_ratio =
        std::log(light(cell, 0, readings[0], 1.0).at_pmt / light(cell, 1, readings[1], 1.0).at_pmt);
    const double place = attenuation.place_of_log_ratio(log_ratio, half);
    lights_at(place);
    estimate.along_ratio = place;
    estimate.along_ratio_error = std::sqrt(lights[0].variance + lights[1].variance) /
                                 (at_pmts[0].fading + at_pmts[1].fading);
  }
  const bool by_time =
      timed && !_constants.sampled_time &&
      (!estimate.along_ratio || *estimate.along_time_error <= *estimate.along_ratio_error);
  double place = 0.0;
  double place_error = length / std::sqrt(12.0);
  if (by_time) {
    place = std::clamp(*estimate.along_time, -half, half);
    place_error = *estimate.along_time_error;
  } else if (estimate.along_ratio) {
    place = *estimate.along_ratio;
    place_error = *estimate.along_ratio_error;
  }
  if (by_time || !estimate.along_ratio) lights_at(place);

  // The energy: each PMT's light corrected at the place, weighted by its
  // statistics.
  const double distances[2] = {half - place, half + place};
  double weights = 0.0, weighted = 0.0, slope = 0.0, fading_variance = 0.0, fadings = 0.0;
  for (int pmt = 0; pmt < 2; ++pmt) {
    if (!used[pmt]) continue;
    const double weight = 1.0 / lights[pmt].variance;
    const double fading = at_pmts[pmt].fading;
    weights += weight;
    weighted += weight * lights[pmt].at_pmt / at_pmts[pmt].factor;
    slope += weight * (pmt == 0 ? -fading : fading);
    // The ratio's place moves each PMT's estimate by the other's fading.
    fading_variance += squared(at_pmts[1 - pmt].fading) * lights[pmt].variance;
    fadings += fading;
  }
  estimate.energy = weighted / weights;
  const double log_variance = !by_time && estimate.along_ratio
                                  ? fading_variance / squared(fadings)
                                  : 1.0 / weights + squared(slope / weights * place_error);
  estimate.energy_error = estimate.energy * std::sqrt(log_variance);
  estimate.pmts = used[0] && used[1] ? 2 : 1;
  if (estimate.pmts == 1) estimate.single_pmt = used[0] ? 0 : 1;

  const CLHEP::Hep3Vector at = middle + place * toward_pmt0;
  estimate.x = at.x();
  estimate.y = at.y();
  estimate.z = at.z();

  if (speed) {
    // A binned time is the start of its bin, half a bin early on average.
    const double late = 0.5 * _constants.tdc_bin_width;
    if (timed)
      estimate.time = 0.5 * (*times[0] + *times[1]) + late - half / *speed;
    else
      for (int pmt = 0; pmt < 2 && !estimate.time; ++pmt)
        if (alive[pmt] && times[pmt]) estimate.time = *times[pmt] + late - distances[pmt] / *speed;
  }
  return estimate;
}

bool KLCellReconstructor::noise_only(bool has_links, bool links_empty, int charge) const {
  if (has_links) return links_empty;
  return _constants.noise_only_charge && charge <= *_constants.noise_only_charge;
}

void KLCellReconstructor::swap(KLCellReconstructor& other) noexcept {
  std::swap(_constants, other._constants);
  std::swap(_calibration, other._calibration);
  _places.swap(other._places);
}

}  // namespace NEBU
