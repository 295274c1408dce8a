#ifndef NEBU_DIGITIZER_SPILLTEXT_SPILLTEXTEVENTS_HH
#define NEBU_DIGITIZER_SPILLTEXT_SPILLTEXTEVENTS_HH

#include <cstddef>
#include <string_view>
#include <vector>

#include "digitizer/model/KLDigitizerCore.hh"
#include "digitizer/model/KLPmtDigit.hh"
#include "digitizer/spilltext/KLDigitTextSink.hh"
#include "digitizer/spilltext/KLSpillConstants.hh"
#include "digitizer/spilltext/SpillTextBuffer.hh"
#include "digitizer/spilltext/SpillTextWriter.hh"

namespace NEBU {

// The events of a spill on the native path, digitized through the core as
// the writer hands them over, in event and hit order as `_process`
// digitizes them: each event's digits are written as the text of its entry
// of "recon_events", `{"kl_event":{"kl_digits":{"kl":[...]}}}`, and the
// writer takes the entry, or the values inside it, where the spill already
// holds entries. A hit that the module would fail on throws
// SpillTextDeclined.
class SpillTextEvents : public SpillTextWriter::Events {
 public:
  // The rooms kept from spill to spill: the per-PMT digits of an event and
  // the room of its assembly.
  struct Rooms {
    std::vector<KLPmtDigit>& digits;
    KLDigitizerCore::EventWork& work;
    // Where each event's entry begins in the text of "recon_events".
    std::vector<std::size_t>& entries;
  };

  // `recon_events` receives the text of the digits, "[" and "]" included.
  SpillTextEvents(const KLDigitizerCore& core, KLSpillConstants& constants, Rooms rooms,
                  SpillTextBuffer& recon_events);

  void hit(const SimdKLHitMembers& hit) override;
  void event() override;
  void end() override { _recon_events.push_back(']'); }
  std::size_t digitized() const override { return _rooms.entries.size(); }
  std::string_view recon_events() const override {
    return std::string_view(_recon_events.data(), _recon_events.size());
  }
  std::string_view entry(std::size_t event) const override;

  // Whether a hit was read: the spill is a physics event then.
  bool marked() const { return _marked; }
  std::size_t events() const { return static_cast<std::size_t>(_events); }
  std::size_t kl_hits() const { return _kl_hits; }
  std::size_t kl_digits() const { return _sink.digits(); }

 private:
  const KLDigitizerCore& _core;
  KLSpillConstants& _constants;
  Rooms _rooms;
  SpillTextBuffer& _recon_events;
  KLDigitTextSink _sink;
  bool _marked = false;
  int _events = 0;
  int _hits_in_event = 0;
  std::size_t _kl_hits = 0;
};

}  // namespace NEBU

#endif
