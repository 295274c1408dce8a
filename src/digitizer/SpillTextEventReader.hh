#ifndef NEBU_DIGITIZER_SPILLTEXTEVENTREADER_HH
#define NEBU_DIGITIZER_SPILLTEXTEVENTREADER_HH

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "digitizer/KLDigitTextSink.hh"
#include "digitizer/KLDigitizerCore.hh"
#include "digitizer/KLPmtDigit.hh"
#include "digitizer/KLSpillConstants.hh"

namespace NEBU {

// The native spill path's first reading of a spill: the names of the root
// object's members, and the hits of its "mc_events", digitized through the
// core in event and hit order as `_process` digitizes them, each event's
// digits written as the text of its entry of "recon_events". The values
// that digitizing does not need are passed over, to be read when the line is
// written. Whatever the module would fail on, or read otherwise
// (SpillTextRules), throws SpillTextDeclined.
class SpillTextEventReader {
 public:
  // The rooms kept from spill to spill: the per-PMT digits of an event and
  // the room of its assembly.
  struct Rooms {
    std::vector<KLPmtDigit>& digits;
    KLDigitizerCore::EventWork& work;
  };

  // `recon_events` receives the text of the digits, "[" and "]" included.
  SpillTextEventReader(const KLDigitizerCore& core, KLSpillConstants& constants, Rooms rooms,
                       std::string& recon_events);

  void read(simdjson::ondemand::object spill);

  // The positions of the root's members, sorted by name.
  const std::vector<std::size_t>& order() const { return _order; }
  bool has_daq_event_type() const { return _daq_event_type; }
  // Whether a hit was read: the spill is a physics event then.
  bool marked() const { return _marked; }
  std::size_t events() const { return static_cast<std::size_t>(_events); }
  std::size_t kl_hits() const { return _kl_hits; }
  std::size_t kl_digits() const { return _sink.digits(); }

 private:
  struct Name {
    std::string_view name;
    std::size_t position;
  };

  void read_events(simdjson::ondemand::value events);
  void digitize_event(simdjson::ondemand::value event);
  void digitize_hits(simdjson::ondemand::value hits);
  // The order of the root's members from their names.
  void sort_names(std::vector<Name>& names);

  const KLDigitizerCore& _core;
  KLSpillConstants& _constants;
  Rooms _rooms;
  std::string& _recon_events;
  KLDigitTextSink _sink;
  std::vector<std::size_t> _order;
  bool _daq_event_type = false;
  bool _marked = false;
  int _events = 0;
  std::size_t _kl_hits = 0;
};

}  // namespace NEBU

#endif
