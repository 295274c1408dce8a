/*
 * Throws the failures of one hit, each message opening with the place that name() builds.
 */
#include "digitizer/model/KLHitPlace.hh"

#include "digitizer/model/ArdonelLocations.hh"
#include "digitizer/model/JsonExcerpt.hh"
#include "framework/library/Exception.hh"

namespace NEBU {

namespace {

const char* const kLocation = ArdonelLocation::kMakeKLDigits;

}  // namespace

void KLHitPlace::fail_not_an_object(const Json::Value& hit) const {
  throw Exception(Exception::recoverable, name() + " is " + json_excerpt(hit) + ", not an object",
                  kLocation);
}

void KLHitPlace::fail_member(const std::string& problem) const {
  throw Exception(Exception::recoverable, name() + ": " + problem, kLocation);
}

std::string KLHitPlace::name() const {
  const std::string hit = "KL hit " + std::to_string(_hit);
  // Tests whether an event was given, not its value, so event 0 is still named; without one, hit 5
  // reads "KL hit 5".
  return _event ? "Event " + std::to_string(*_event) + ", " + hit : hit;
}

}  // namespace NEBU
