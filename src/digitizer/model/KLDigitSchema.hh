#ifndef NEBU_DIGITIZER_KLDIGITSCHEMA_HH
#define NEBU_DIGITIZER_KLDIGITSCHEMA_HH

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <string_view>
#include <utility>

#include "digitizer/model/KLDigitRecord.hh"

namespace NEBU {

// The members of a KL digit, declared once: the document's sink and the
// native path's text sink both walk this list, in the one order that both
// write, so that a digit is the same whichever writes it.
class KLDigitSchema {
 public:
  // What a digit member's value is made of.
  enum class Value {
    kCell,
    kPmt,
    // The ADC counts above the pedestal.
    kCharge,
    // The channel key text, "KLChannelKey <cell> <pmt> kl" (write_key).
    kKey,
    // The index of the event in "mc_events".
    kEventNumber,
    // 1 when the raw count was held at the top of the ADC range, else 0.
    kSaturated,
    // A real, ns.
    kTime,
    // The truth links: an array of objects of kLinkMembers.
    kTruthLinks,
    // The waveform's record: an array of raw ADC counts.
    kSamples
  };

  // What a truth link's member is: the index of its hit in the event's
  // "kl_hits", or the amplified count that the hit gave.
  enum class LinkValue { kHit, kNpe };

  // When a digit has the member: always, or with the readout effect that
  // adds it.
  enum class Presence { kAlways, kWithAdcRange, kWithTime, kWithTruthLinks, kWithSamples };

  template <typename Kind>
  struct Member {
    std::string_view name;
    Presence presence;
    Kind value;
  };

  // A member in its place of the written order, with the text of its name
  // as the compact writer writes it in its object: `{"name":` for the first
  // member, `,"name":` for the others.
  template <typename Kind>
  struct Written {
    static constexpr std::size_t kLongestName = 24;

    Member<Kind> member;
    std::array<char, kLongestName + 4> text;
    std::size_t text_size;

    constexpr std::string_view name_text() const { return {text.data(), text_size}; }
  };

  // In the order of the docs' table.
  static constexpr Member<Value> kMembers[] = {
      {"cell", Presence::kAlways, Value::kCell},
      {"pmt", Presence::kAlways, Value::kPmt},
      {"charge_pm", Presence::kAlways, Value::kCharge},
      {"charge_mm", Presence::kAlways, Value::kCharge},
      {"kl_key", Presence::kAlways, Value::kKey},
      {"phys_event_number", Presence::kAlways, Value::kEventNumber},
      {"part_event_number", Presence::kAlways, Value::kEventNumber},
      {"saturated", Presence::kWithAdcRange, Value::kSaturated},
      {"time", Presence::kWithTime, Value::kTime},
      {"hits", Presence::kWithTruthLinks, Value::kTruthLinks},
      {"samples", Presence::kWithSamples, Value::kSamples}};
  static constexpr Member<LinkValue> kLinkMembers[] = {{"hit", Presence::kAlways, LinkValue::kHit},
                                                       {"npe", Presence::kAlways, LinkValue::kNpe}};

  // The most that write_key writes.
  static constexpr std::size_t kLongestKey = 40;

  // Writes the channel key text of `cell` and `pmt` from `out` on; the end
  // of what it wrote.
  static char* write_key(int cell, int pmt, char* out) {
    constexpr std::string_view start = "KLChannelKey ";
    constexpr std::string_view end = " kl";
    out = std::copy(start.begin(), start.end(), out);
    out = std::to_chars(out, out + 11, cell).ptr;
    *out++ = ' ';
    out = std::to_chars(out, out + 11, pmt).ptr;
    return std::copy(end.begin(), end.end(), out);
  }

  template <typename Kind>
  static constexpr bool present(const Member<Kind>& member, const KLDigitRecord& record) {
    switch (member.presence) {
      case Presence::kAlways:
        return true;
      case Presence::kWithAdcRange:
        return record.saturated.has_value();
      case Presence::kWithTime:
        return record.time.has_value();
      case Presence::kWithTruthLinks:
        return record.linked;
      case Presence::kWithSamples:
        return record.samples != nullptr;
    }
    return false;
  }

  // Calls visit(member) for each member of `Order` (a written order, below)
  // in turn, `member` of a type whose kWritten is that member as a constant:
  // the walk is unrolled, and a visit picks its code by the member with `if
  // constexpr`.
  template <const auto& Order, typename Visit>
  static void walk(Visit&& visit) {
    walk<Order>(visit, std::make_index_sequence<Order.size()>());
  }

  // The members as a document's map orders them, which is how both sinks
  // write them: by name, byte by byte, a prefix first.
  template <typename Kind, std::size_t Count>
  static constexpr std::array<Written<Kind>, Count> written_order(
      const Member<Kind> (&members)[Count]) {
    std::array<Member<Kind>, Count> order{};
    for (std::size_t index = 0; index < Count; ++index) {
      std::size_t place = index;
      for (; place > 0 && members[index].name < order[place - 1].name; --place)
        order[place] = order[place - 1];
      order[place] = members[index];
    }
    std::array<Written<Kind>, Count> written{};
    for (std::size_t index = 0; index < Count; ++index)
      written[index] = with_name_text(order[index], index == 0);
    return written;
  }

 private:
  template <const auto& Order, std::size_t Index>
  struct Constant {
    static constexpr const auto& kWritten = Order[Index];
  };

  template <const auto& Order, typename Visit, std::size_t... Index>
  static void walk(Visit& visit, std::index_sequence<Index...>) {
    (visit(Constant<Order, Index>()), ...);
  }

  template <typename Kind>
  static constexpr Written<Kind> with_name_text(const Member<Kind>& member, bool first) {
    Written<Kind> written{member, {}, 0};
    std::size_t& size = written.text_size;
    written.text[size++] = first ? '{' : ',';
    written.text[size++] = '"';
    for (const char letter : member.name) written.text[size++] = letter;
    written.text[size++] = '"';
    written.text[size++] = ':';
    return written;
  }
};

// The digit's members and a truth link's, in the order written, computed
// once, here.
inline constexpr auto kKLDigitMembersWritten =
    KLDigitSchema::written_order(KLDigitSchema::kMembers);
inline constexpr auto kKLLinkMembersWritten =
    KLDigitSchema::written_order(KLDigitSchema::kLinkMembers);

// Every digit and every link has the member it begins with, which opens
// its object's text.
static_assert(kKLDigitMembersWritten[0].member.presence == KLDigitSchema::Presence::kAlways);
static_assert(kKLLinkMembersWritten[0].member.presence == KLDigitSchema::Presence::kAlways);

}  // namespace NEBU

#endif
