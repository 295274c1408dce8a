#ifndef NEBU_DIGITIZER_SPILLTEXT_SIMDKLHITMEMBERS_HH
#define NEBU_DIGITIZER_SPILLTEXT_SIMDKLHITMEMBERS_HH

#include <cstdint>

#include <CLHEP/Vector/ThreeVector.h>

#include "digitizer/spilltext/SimdNumber.hh"

namespace NEBU {

// The members of a KL hit of an on-demand parse, read as KLHitMembers reads
// them from the module's documents: the same members, the same types taken,
// the same numbers given. The spill's writer hands each member over as it
// writes the hit, its numbers read once for both (a null number is a value
// of another type). Where KLHitMembers fails, this view throws
// SpillTextDeclined instead, so that the module records the failure with its
// own message.
class SimdKLHitMembers {
 public:
  // Forgets the hit before, for the next one.
  void clear() { *this = SimdKLHitMembers(); }

  void take_channel_id() { _has_channel_id = true; }
  void take_cell(const SimdNumber* cell);
  void take_energy(const SimdNumber* energy);
  void take_momentum() { _has_momentum = true; }
  void take_position() { _has_position = true; }
  // `axis` 0, 1, 2 for "x", "y", "z".
  void take_position_axis(int axis, const SimdNumber* value);
  void take_time(const SimdNumber* time);
  // The same members read as numbers elsewhere: the cell an integer, the
  // others reals.
  void take_cell(std::int64_t cell);
  void take_energy(double energy) { take(_energy, energy); }
  void take_position_axis(int axis, double value) { take(_axes[axis], value); }
  void take_time(double time) { take(_time, time); }

  void require_members() const;
  double energy() const;
  int cell() const;
  double time() const;
  CLHEP::Hep3Vector position() const;

 private:
  // A number member: whether it was there, and whether it was a number.
  struct Number {
    bool present = false;
    bool number = false;
    double value = 0.0;
  };

  static void take(Number& member, const SimdNumber* value);
  static void take(Number& member, double value) { member = Number{true, true, value}; }
  static double number_or_decline(const Number& member);

  bool _has_channel_id = false;
  bool _has_momentum = false;
  bool _has_position = false;
  Number _energy;
  Number _time;
  Number _axes[3];
  // "cell" as the document's integer test reads it: an integer, or a real
  // with an integral value, in the int range.
  bool _cell_is_int = false;
  int _cell = 0;
};

}  // namespace NEBU

#endif
