#ifndef NEBU_DIGITIZER_SPILLTEXTSURVEY_HH
#define NEBU_DIGITIZER_SPILLTEXTSURVEY_HH

#include <cstddef>
#include <string_view>
#include <vector>

#include <simdjson.h>

namespace NEBU {

// The native spill path's first, quick reading of a spill, for what its
// line needs before it is written: the order of the root object's members,
// whether it has a "daq_event_type" of its own, and whether "mc_events" has
// a hit (the spill is a physics event then, unless it fails, and the path
// then declines it anyway). Everything else is passed over, to be read when
// the line is written. A spill that the module would fail on or read
// otherwise (SpillTextRules) as far as this reading sees throws
// SpillTextDeclined.
class SpillTextSurvey {
 public:
  explicit SpillTextSurvey(simdjson::ondemand::object spill);

  // The positions of the root's members, sorted by name.
  const std::vector<std::size_t>& order() const { return _order; }
  bool has_daq_event_type() const { return _daq_event_type; }
  bool has_events() const { return _events; }
  bool has_hits() const { return _hits; }

 private:
  struct Name {
    std::string_view name;
    std::size_t position;
  };

  // Reads "mc_events" up to its first hit.
  void read_events(simdjson::ondemand::value events);
  void sort_names(std::vector<Name>& names);

  std::vector<std::size_t> _order;
  bool _daq_event_type = false;
  bool _events = false;
  bool _hits = false;
};

}  // namespace NEBU

#endif
