#ifndef NEBU_FRAMEWORK_LIBRARY_MCEVENT_HH
#define NEBU_FRAMEWORK_LIBRARY_MCEVENT_HH

#include <vector>

#include "framework/library/KLHit.hh"

namespace NEBU {

// One simulated event, as far as the KL detector sees it.
struct MCEvent {
  std::vector<KLHit> kl_hits;
};

}  // namespace NEBU

#endif
