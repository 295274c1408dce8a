#ifndef NEBU_DIGITIZER_SPILLTEXT_SPILLTEXTWRITER_HH
#define NEBU_DIGITIZER_SPILLTEXT_SPILLTEXTWRITER_HH

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "digitizer/spilltext/SimdKLHitMembers.hh"
#include "digitizer/spilltext/SpillTextBuffer.hh"

namespace NEBU {

class SimdMemberCursor;
class SimdMemberName;

// Writes an on-demand parse of a spill as the framework's compact writer
// writes the document that its text converter builds of the same text:
// members sorted as the document's map sorts them (byte by byte, a prefix
// first), integers as they were written, reals and strings through the
// compact writer itself. Every value is read to its end, each once, and the
// hits of "mc_events" are handed over as they are written, so that the text
// is read in one pass. Text that does not parse, or that SpillTextRules does
// not take (two members of one name, a subnormal real, nesting beyond
// kDeepestNesting, a large object out of order), throws SpillTextDeclined.
class SpillTextWriter {
 public:
  // A member that an object gains: its value's text, or, for
  // "recon_events", the text of the events' digits, written by its turn.
  struct AddedMember {
    std::string_view name;
    std::string_view text;
    bool digits = false;
  };

  // Told of the events of "mc_events" as they are written, in order.
  class Events {
   public:
    // A hit, once written.
    virtual void hit(const SimdKLHitMembers& hit) = 0;
    // An event, once its hits are.
    virtual void event() = 0;
    // After the last event.
    virtual void end() = 0;
    // Once they have ended: how many events there were, the text of
    // "recon_events" that their digits make, and the entry of one event.
    virtual std::size_t digitized() const = 0;
    virtual std::string_view recon_events() const = 0;
    virtual std::string_view entry(std::size_t event) const = 0;

   protected:
    ~Events() = default;
  };

  // `spill` is the text being parsed.
  SpillTextWriter(SpillTextBuffer& text, Events& events, std::string_view spill)
      : _text(text), _events(events), _spill_end(spill.data() + spill.size()) {}

  // The root object with `added` (sorted by name) merged into its members;
  // a member of the root's own of an added name stands for the added one,
  // but for "recon_events", whose entries take the digits of the events as
  // `_process` puts them there. The members that SpillTextRules leaves to
  // the module are declined.
  void write_root(simdjson::ondemand::object root, const std::vector<AddedMember>& added);

  // The digits of the entries of the spill's own "recon_events" kept as
  // they are, which the spill's counts take in as the module's do.
  std::size_t kept_digits() const { return _kept_digits; }

  // An integer of the digits' text, written as the compact writer writes it.
  static void append_integer(std::int64_t value, SpillTextBuffer& text) {
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(digits, static_cast<std::size_t>(end - digits));
  }

 private:
  // What an object is to digitizing: what its members' values are read as.
  // kReconEntry, kKlEvent and kKlDigits are the objects on the way from an
  // entry of the spill's own "recon_events" to its "kl" digits; the kKept
  // ones those of an entry kept as it is, past the events.
  enum class Place {
    kOther,
    kRoot,
    kEvent,
    kHit,
    kChannelId,
    kPosition,
    kReconEntry,
    kKlEvent,
    kKlDigits,
    kKeptEntry,
    kKeptKlEvent,
    kKeptKlDigits
  };

  // A member of an object being written: its name, its position in the
  // object (or, added, its text) and, once written, where its text (name
  // and value) lies.
  struct Member {
    std::string_view name;
    std::size_t position;
    std::size_t begin;
    std::size_t end;
    const AddedMember* added;
    bool written;
  };

  // An object found out of order: where its members begin in _members and
  // in the text, its depth and place, and its added members.
  struct Unsorted {
    std::size_t first;
    std::size_t start;
    std::size_t depth;
    Place place;
    const std::vector<AddedMember>& added;
  };

  void write(simdjson::ondemand::value value, std::size_t depth, Place place = Place::kOther);
  // The value of the member `name` of an object at `place`.
  void write_member_value(std::string_view name, simdjson::ondemand::value value, std::size_t depth,
                          Place place);
  void write_object(simdjson::ondemand::object object, std::size_t depth, Place place,
                    const std::vector<AddedMember>& added);
  // An added member, after those written from `start` on.
  void write_added(const AddedMember& member, std::size_t start);
  void write_added_value(const AddedMember& member);
  // The comma before a member, unless it is the first after `start`.
  void separate(std::size_t start);
  // The object's members from the cursor's on, the first of them, `name`,
  // found out of order: with those written before, they are written again
  // in sorted order.
  void write_unsorted(SimdMemberCursor& cursor, std::string_view name, const Unsorted& object);
  // Gives the array's size.
  std::size_t write_array(simdjson::ondemand::array array, std::size_t depth);
  void write_events(simdjson::ondemand::value events, std::size_t depth);
  // The spill's own "recon_events", once the events are digitized.
  void write_recon_events(simdjson::ondemand::value recon_events, std::size_t depth);
  // An entry of the spill's own "recon_events" (level 0) or the value of
  // its "kl_event" (1) or of their "kl_digits" (2): null becomes the
  // digits' text of that level, an object gains the member that leads on
  // to the digits, or has it written so.
  void write_digits_holder(simdjson::ondemand::value value, std::size_t depth, int level);
  // The "kl" of an entry kept as it is, its digits counted.
  void write_kept_digits(simdjson::ondemand::value kl, std::size_t depth);
  // The "kl" of an entry, replaced by the event's digits.
  void replace_digits(simdjson::ondemand::value kl, std::size_t depth);
  // A value that is replaced: read through as the writer reads it, but
  // not written.
  void pass(simdjson::ondemand::value value, std::size_t depth);
  void write_hits(simdjson::ondemand::value hits, std::size_t depth);
  // A number that digitizing reads: handed to `take` as read, or as null
  // when the value is of another type.
  template <typename Take>
  void write_read_number(simdjson::ondemand::value value, std::size_t depth, Take&& take);
  void write_number(const SimdNumber& number);
  void write_string(simdjson::ondemand::value value);
  void write_string(std::string_view value);
  // A real read from `text`.
  void write_real(double value, std::string_view text);
  void write_name(std::string_view name);
  void write_name(const SimdMemberName& name);

  SpillTextBuffer& _text;
  Events& _events;
  const char* const _spill_end;
  // The hit being written.
  SimdKLHitMembers _hit;
  // Whether the events are digitized, and the entry of the spill's own
  // "recon_events" being written.
  bool _events_written = false;
  std::size_t _entry = 0;
  std::size_t _kept_digits = 0;
  // The member that leads on to the digits at each object of an entry.
  std::vector<AddedMember> _entry_added[3];
  // A real or an escaped string, as the compact writer gives it.
  std::string _piece;
  // The members of the objects being written, innermost last.
  std::vector<Member> _members;
  // The text of members written before their object was found out of
  // order, innermost last.
  std::string _moved;
};

}  // namespace NEBU

#endif
