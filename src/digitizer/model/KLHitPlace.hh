#ifndef NEBU_DIGITIZER_MODEL_KLHITPLACE_HH
#define NEBU_DIGITIZER_MODEL_KLHITPLACE_HH

#include <optional>
#include <string>

#include <json/json.h>

namespace NEBU {

// Where a KL hit stands in the spill: its index in the event's "kl_hits" and,
// when the whole spill is processed, the event's index in "mc_events". The
// failures of a hit name it by that place ("Event 2, KL hit 5"), and are
// Exceptions at "Ardonel::make_kl_digits".
class KLHitPlace {
 public:
  KLHitPlace(std::optional<Json::ArrayIndex> event, Json::ArrayIndex hit)
      : _event(event), _hit(hit) {}

  // "<place> is <hit>, not an object".
  [[noreturn]] void fail_not_an_object(const Json::Value& hit) const;
  // "<place>: <problem>".
  [[noreturn]] void fail_member(const std::string& problem) const;

 private:
  std::string name() const;

  std::optional<Json::ArrayIndex> _event;
  Json::ArrayIndex _hit;
};

}  // namespace NEBU

#endif
