#ifndef NEBU_DIGITIZER_SIMDKLHITMEMBERS_HH
#define NEBU_DIGITIZER_SIMDKLHITMEMBERS_HH

#include <CLHEP/Vector/ThreeVector.h>
#include <simdjson.h>

namespace NEBU {

// The members of a KL hit in a parsed simdjson document, read as KLHitMembers
// reads them from the module's documents: the same members, the same types
// taken, the same numbers given. Where KLHitMembers fails, this view throws
// SpillTextDeclined instead, so that the module records the failure with its
// own message.
class SimdKLHitMembers {
 public:
  explicit SimdKLHitMembers(simdjson::dom::element hit);

  void require_members() const;
  double energy() const;
  int cell() const;
  double time() const;
  CLHEP::Hep3Vector position() const;

  // A number as the module's documents read it: an integer of either sign or
  // a real. False for anything else.
  static bool number(simdjson::dom::element value, double& read);

 private:
  // A member found, and whether it was there.
  struct Member {
    simdjson::dom::element value;
    bool present = false;
  };

  static double number_or_decline(const Member& member);

  Member _channel_id;
  Member _momentum;
  Member _time;
  Member _energy_deposited;
  Member _position;
};

}  // namespace NEBU

#endif
