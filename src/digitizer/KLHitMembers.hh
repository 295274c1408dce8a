#ifndef NEBU_DIGITIZER_KLHITMEMBERS_HH
#define NEBU_DIGITIZER_KLHITMEMBERS_HH

#include <CLHEP/Vector/ThreeVector.h>
#include <json/json.h>

namespace NEBU {

// The members of a KL hit record that hit digitization reads, found in one
// walk over the record; each is null when the hit lacks it.
struct KLHitMembers {
  const Json::Value* channel_id = nullptr;
  const Json::Value* momentum = nullptr;
  const Json::Value* time = nullptr;
  const Json::Value* energy_deposited = nullptr;
  const Json::Value* position = nullptr;

  // A null hit has no members; a hit that is neither null nor an object fails
  // as a member test on it does (Json::LogicError).
  static KLHitMembers of(const Json::Value& hit);

  // The hit's position as JsonWrapper::JsonToThreeVector gives it: an object
  // with numeric "x", "y" and "z" is read here in one walk, and anything else
  // is left to that conversion, whose failure is the hit's.
  CLHEP::Hep3Vector position_vector() const;
};

}  // namespace NEBU

#endif
