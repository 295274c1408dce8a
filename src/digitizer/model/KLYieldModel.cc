#include "digitizer/model/KLYieldModel.hh"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <CLHEP/Random/RandGauss.h>
#include <CLHEP/Random/RandPoisson.h>

#include "digitizer/model/ArdonelLocations.hh"
#include "digitizer/model/KLYieldConstants.hh"
#include "digitizer/model/NumberText.hh"
#include "digitizer/model/Saturation.hh"
#include "framework/library/Exception.hh"

namespace NEBU {

namespace {

constexpr double kIntMax = std::numeric_limits<int>::max();
// CLHEP answers a mean beyond the range of a long with 2e9 counts; a Poisson
// draw of this mean or more lies far above the int range, so it saturates.
constexpr double kSaturatingMean = 4.0e9;

[[noreturn]] void fail(const std::string& message) {
  throw Exception(Exception::recoverable, message, ArdonelLocation::kCalculateNphe);
}

int poisson_count(double mean) {
  const long drawn = CLHEP::RandPoisson::shoot(mean);
  if (mean >= kSaturatingMean) return std::numeric_limits<int>::max();
  return clamp_to_int(drawn);
}

// Fails before any draw when a Poisson mean of this computation could be
// negative or not finite, whatever the photon count drawn.
void check_means(const KLYieldConstants& constants, double distance, double energy,
                 double photon_mean, double attenuation) {
  if (!(std::isfinite(photon_mean) && photon_mean >= 0.0))
    fail("Energy deposited " + number_text(energy) + " gives a photon mean of " +
         number_text(photon_mean) + ", which must be finite and not negative");
  if (!std::isfinite(attenuation))
    fail("Distance to PMT " + number_text(distance) + " gives an attenuation factor of " +
         number_text(attenuation) + ", which must be finite");
  const double largest_light =
      ((kIntMax * constants.light_collection_eff) * attenuation) * constants.light_guide_eff;
  const double largest_mean =
      std::min(std::floor(largest_light + 0.5), kIntMax) * constants.quantum_eff;
  if (!std::isfinite(largest_light) || !std::isfinite(largest_mean))
    fail("KLlightCollectionEff " + number_text(constants.light_collection_eff) +
         ", KLlightGuideEff " + number_text(constants.light_guide_eff) + " and KLquantumEff " +
         number_text(constants.quantum_eff) + " give a photoelectron mean that is not finite");
}

}  // namespace

int KLYieldModel::amplified_count(double distance, double energy) const {
  const KLYieldConstants& constants = _constants;
  const double photon_mean = energy / constants.conversion_factor;
  const double attenuation =
      constants.att_length_long_norm * std::exp(-distance / constants.att_length_long) +
      std::exp(-distance / constants.att_length_short) * constants.att_length_short_norm;
  check_means(constants, distance, energy, photon_mean, attenuation);

  const int photons = poisson_count(photon_mean);
  const double attenuated_light =
      ((photons * constants.light_collection_eff) * attenuation) * constants.light_guide_eff;
  const int attenuated_photons = whole_to_int(std::floor(attenuated_light + 0.5));
  const double photoelectron_mean = attenuated_photons * constants.quantum_eff;
  const int photoelectrons = poisson_count(photoelectron_mean);
  return amplify(photoelectrons, CLHEP::RandGauss::shoot());
}

int KLYieldModel::amplify(int photoelectrons, double deviate) const {
  const auto mean_gain = static_cast<double>(_constants.pmt_gain);
  const auto sigma_gain = static_cast<double>(_constants.pmt_sigma_gain);
  if (_gain == Gain::kPerHit)
    return whole_to_int(std::floor(photoelectrons * (mean_gain + sigma_gain * deviate)));
  // A sum of many gains is Gaussian; one of a few photoelectrons could come
  // out below 0, which no anode gives.
  const double count = photoelectrons * mean_gain +
                       sigma_gain * std::sqrt(static_cast<double>(photoelectrons)) * deviate;
  return whole_to_int(std::floor(std::max(0.0, count)));
}

}  // namespace NEBU
