#ifndef NEBU_DIGITIZER_SIMDKLHITMEMBERS_HH
#define NEBU_DIGITIZER_SIMDKLHITMEMBERS_HH

#include <CLHEP/Vector/ThreeVector.h>
#include <simdjson.h>

namespace NEBU {

// The members of a KL hit of an on-demand parse, read as KLHitMembers reads
// them from the module's documents: the same members, the same types taken,
// the same numbers given. The hit is read in one pass over its members, as
// they come, when the view is made. Where KLHitMembers fails, this view
// throws SpillTextDeclined instead, so that the module records the failure
// with its own message; since every hit needs its cell, energy and position,
// a hit that cannot give them is declined as it is read.
class SimdKLHitMembers {
 public:
  explicit SimdKLHitMembers(simdjson::ondemand::value hit);

  void require_members() const;
  double energy() const { return _energy; }
  int cell() const { return _cell; }
  double time() const;
  CLHEP::Hep3Vector position() const;

 private:
  void read_channel_id(simdjson::ondemand::value channel_id);
  void read_position(simdjson::ondemand::value position);
  // A member found once more: the document's map would hold its last
  // value, which the path does not follow.
  static void take(bool& present);

  bool _has_channel_id = false;
  bool _has_momentum = false;
  bool _has_time = false;
  bool _has_energy = false;
  bool _has_position = false;
  // "time" is carried along, and read only for the digits' time.
  bool _time_is_number = false;
  int _cell = 0;
  double _energy = 0.0;
  double _time = 0.0;
  CLHEP::Hep3Vector _position;
};

}  // namespace NEBU

#endif
