#ifndef NEBU_DIGITIZER_SPILLTEXT_SPILLTEXTSURVEY_HH
#define NEBU_DIGITIZER_SPILLTEXT_SPILLTEXTSURVEY_HH

#include <simdjson.h>

namespace NEBU {

// The native spill path's first, quick look at a spill, for what its line
// needs before it is written: whether it has a "daq_event_type" of its own
// before its "mc_events", whether "mc_events" has events, and whether it
// has a hit (the spill is a physics event then, unless it fails, and the
// path then declines it anyway). It reads the root object's members up to
// "mc_events" and the events up to the first hit, and passes over the rest.
// A spill without "mc_events", or with members before it that
// SpillTextRules leaves to the module, throws SpillTextDeclined.
class SpillTextSurvey {
 public:
  explicit SpillTextSurvey(simdjson::ondemand::object spill);

  bool has_daq_event_type() const { return _daq_event_type; }
  bool has_events() const { return _events; }
  bool has_hits() const { return _hits; }

 private:
  // Reads "mc_events" up to its first hit.
  void read_events(simdjson::ondemand::value events);

  bool _daq_event_type = false;
  bool _events = false;
  bool _hits = false;
};

}  // namespace NEBU

#endif
