#ifndef NEBU_DIGITIZER_MODULE_KLHITMEMBERS_HH
#define NEBU_DIGITIZER_MODULE_KLHITMEMBERS_HH

#include <CLHEP/Vector/ThreeVector.h>
#include <json/json.h>

#include "digitizer/model/KLHitPlace.hh"

namespace NEBU {

// The members of a KL hit record that hit digitization reads, found in one
// walk over the record, and read as the model needs them: a member that
// cannot be read so fails the hit, naming its place, the member and what it
// holds, instead of reading as some other value. Every failure is an
// Exception at "Ardonel::make_kl_digits".
class KLHitMembers {
 public:
  // A null hit has no members; a hit that is neither null nor an object fails.
  KLHitMembers(const Json::Value& hit, const KLHitPlace& place);

  // Fails for the first of "channel_id", "momentum", "time" and
  // "energy_deposited" that the hit lacks ("No time in hit"). "time" and
  // "momentum" are only copied, so any value will do.
  void require_members() const;

  // Each of these needs require_members first.
  // "energy_deposited", a number.
  double energy() const;
  // "cell" of "channel_id", an integer or a real with an integral value, in
  // the 32-bit range.
  int cell() const;

  // "time", a number, ns: only the readout's time needs it so.
  double time() const;

  // "position", an object with numeric "x", "y" and "z"; others are ignored.
  // A hit without one fails here too, as null.
  CLHEP::Hep3Vector position() const;

 private:
  const KLHitPlace& _place;
  const Json::Value* _channel_id = nullptr;
  const Json::Value* _momentum = nullptr;
  const Json::Value* _time = nullptr;
  const Json::Value* _energy_deposited = nullptr;
  const Json::Value* _position = nullptr;
};

}  // namespace NEBU

#endif
