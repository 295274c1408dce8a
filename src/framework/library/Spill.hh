/*
 * Holds what one spill carries as plain values, so a copy shares nothing with its source.
 */
#ifndef NEBU_FRAMEWORK_LIBRARY_SPILL_HH
#define NEBU_FRAMEWORK_LIBRARY_SPILL_HH

#include <string>
#include <vector>

#include "framework/library/MCEvent.hh"

namespace NEBU {

class Spill {
 public:
  Spill() = default;
  // Declaring the copy operations suppresses the implicit moves, so moving a spill copies it.
  Spill(const Spill&) = default;
  Spill& operator=(const Spill&) = default;

  int GetRunNumber() const { return _run_number; }
  void SetRunNumber(int run_number) { _run_number = run_number; }
  int GetSpillNumber() const { return _spill_number; }
  void SetSpillNumber(int spill_number) { _spill_number = spill_number; }
  // Empty when the spill has no event type.
  const std::string& GetDaqEventType() const { return _daq_event_type; }
  void SetDaqEventType(const std::string& type) { _daq_event_type = type; }
  // Null when the spill carries no simulated events at all.
  const std::vector<MCEvent>* GetMCEvents() const { return _has_mc_events ? &_mc_events : nullptr; }
  // Even an empty vector marks the spill as carrying simulated events: GetMCEvents then returns a
  // pointer to it, not null.
  void SetMCEvents(std::vector<MCEvent> events) {
    _mc_events = std::move(events);
    _has_mc_events = true;
  }

 private:
  int _run_number = 0;
  int _spill_number = 0;
  std::string _daq_event_type;
  bool _has_mc_events = false;
  std::vector<MCEvent> _mc_events;
};

}  // namespace NEBU

#endif
