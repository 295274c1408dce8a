#ifndef NEBU_FRAMEWORK_LIBRARY_KLHIT_HH
#define NEBU_FRAMEWORK_LIBRARY_KLHIT_HH

#include <CLHEP/Vector/ThreeVector.h>

namespace NEBU {

// One energy deposit of the simulation in a KL cell.
struct KLHit {
  int cell = 0;
  double energy_deposited = 0.;
  double time = 0.;
  CLHEP::Hep3Vector momentum;
  CLHEP::Hep3Vector position;
};

}  // namespace NEBU

#endif
