#ifndef NEBU_RECONSTRUCTION_MODEL_KLCELLRECONSTRUCTOR_HH
#define NEBU_RECONSTRUCTION_MODEL_KLCELLRECONSTRUCTOR_HH

#include <optional>
#include <unordered_map>

#include <CLHEP/Vector/ThreeVector.h>

#include "digitizer/model/KLCellIndex.hh"
#include "reconstruction/model/KLCellEstimate.hh"
#include "reconstruction/model/KLPmtReading.hh"
#include "reconstruction/model/KLRecoCalibration.hh"
#include "reconstruction/model/KLRecoConstants.hh"

namespace NEBU {

// The physics of the reconstruction of one KL cell from the digits of its
// two PMTs, free of documents: the charges turned back into light at the
// PMTs, the place along the cell from their ratio and from their times, the
// energy corrected at that place, the time at the place of the light, the
// place in the geometry's frame and the expected errors of each. The
// formulas are in src/reconstruction/README.md.
class KLCellReconstructor {
 public:
  KLCellReconstructor() = default;
  // The cells of `cells`, whose PMT places are read once here.
  KLCellReconstructor(const KLCellIndex& cells, KLRecoConstants constants,
                      KLRecoCalibration calibration);

  // The estimate of `cell` from the readings of PMT 0 and PMT 1; none when
  // no digit of the cell can be used (each on a dead channel). A cell that
  // the geometry lacks, or whose PMT places it lacks, fails with an
  // Exception at "KLCellReconstruction::_process".
  std::optional<KLCellEstimate> reconstruct(int cell, const KLPmtReading (&readings)[2]) const;

  // Whether a digit is one of noise alone: its truth links are an empty
  // list, or, without links, its charge is at most KLrecoNoiseOnlyCharge.
  bool noise_only(bool has_links, bool links_empty, int charge) const;

  const KLRecoConstants& constants() const { return _constants; }

  void swap(KLCellReconstructor& other) noexcept;

 private:
  struct Places {
    CLHEP::Hep3Vector pmt0;
    CLHEP::Hep3Vector pmt1;
    // With samples: the cell's two channels are read by one board.
    bool shared_board;
  };
  // What one usable PMT gives: its light at the PMT in MeV of deposit times
  // the attenuation, and that light's relative variance.
  struct Light {
    double at_pmt;
    double variance;
  };

  // A charge undone of the board's conversion and of the PMT's
  // non-linearity, in ADC counts of a linear anode, and how much a count of
  // the digit moves it.
  struct LinearCharge {
    double counts;
    double per_count;
  };

  // None for a charge at or beyond the anode's limit, which no linear
  // charge gives.
  std::optional<LinearCharge> linear_charge(const KLPmtReading& reading) const;
  Light light(int cell, int pmt, const KLPmtReading& reading, double attenuation) const;
  // The variance of a digit's time, ns squared, before its binning.
  double time_variance(int cell, int pmt, const KLPmtReading& reading) const;
  // With samples: the digit's constant-fraction time read back to the
  // light's arrival, less half a TDC bin as the digits' times are read,
  // and that arrival's variance, ns squared.
  struct SampledArrival {
    double time;
    double variance;
    // The time's sensitivities to each sample's noise, over the charge and
    // the slope: ns of arrival per count.
    KLConstantFractionTime::Sensitivities sensitivities;
    double per_sensitivity;
  };
  SampledArrival sampled_arrival(int cell, int pmt, const KLPmtReading& reading) const;

  KLRecoConstants _constants{};
  KLRecoCalibration _calibration;
  std::unordered_map<int, std::optional<Places>> _places;
};

}  // namespace NEBU

#endif
