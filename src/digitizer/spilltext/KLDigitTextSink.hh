#ifndef NEBU_DIGITIZER_SPILLTEXT_KLDIGITTEXTSINK_HH
#define NEBU_DIGITIZER_SPILLTEXT_KLDIGITTEXTSINK_HH

#include <cstddef>
#include <vector>

#include "digitizer/model/KLDigitRecord.hh"
#include "digitizer/model/KLDigitSchema.hh"
#include "digitizer/spilltext/SpillTextBuffer.hh"
#include "digitizer/spilltext/SpillTextWriter.hh"
#include "framework/library/CompactJsonWriter.hh"

namespace NEBU {

// Event assembly's sink straight into text: each digit as the compact
// writer writes the document the module makes of it, its members those of
// KLDigitSchema in their written order, the key text that of its channel
// (which is that of the record that opened its group). The walk over the
// members is unrolled at compile time, so that a digit costs what its
// text costs.
class KLDigitTextSink {
 public:
  explicit KLDigitTextSink(SpillTextBuffer& text) : _text(text) {}

  std::size_t digits() const { return _digits; }

  template <typename Links>
  void digit(const KLDigitRecord& record, Links&& links) {
    if (_digits_in_event++) _text.push_back(',');
    ++_digits;
    KLDigitSchema::walk<kKLDigitMembersWritten>(
        [&](auto member) { write_member<decltype(member)>(record, links); });
    _text.push_back('}');
  }

  // The next digit is the first of its event.
  void begin_event() { _digits_in_event = 0; }

 private:
  using Value = KLDigitSchema::Value;

  template <typename Member, typename Links>
  void write_member(const KLDigitRecord& record, Links& links) {
    constexpr const auto& written = Member::kWritten;
    if (!KLDigitSchema::present(written.member, record)) return;
    _text.append(written.name_text());
    constexpr Value value = written.member.value;
    if constexpr (value == Value::kCell) {
      integer(record.cell);
    } else if constexpr (value == Value::kPmt) {
      integer(record.pmt);
    } else if constexpr (value == Value::kCharge) {
      integer(record.charge);
    } else if constexpr (value == Value::kKey) {
      char key[KLDigitSchema::kLongestKey + 2];
      key[0] = '"';
      char* end = KLDigitSchema::write_key(record.cell, record.pmt, key + 1);
      *end++ = '"';
      _text.append(key, static_cast<std::size_t>(end - key));
    } else if constexpr (value == Value::kEventNumber) {
      integer(record.event_number);
    } else if constexpr (value == Value::kSaturated) {
      integer(*record.saturated ? 1 : 0);
    } else if constexpr (value == Value::kTime) {
      char time[CompactJsonWriter::kRealRoom];
      _text.append(
          time, static_cast<std::size_t>(CompactJsonWriter::real_text(*record.time, time) - time));
    } else if constexpr (value == Value::kTruthLinks) {
      write_links(links());
    } else {
      static_assert(value == Value::kSamples);
      write_samples(record);
    }
  }

  void integer(int value) { SpillTextWriter::append_integer(value, _text); }

  void write_samples(const KLDigitRecord& record) {
    _text.push_back('[');
    for (std::size_t index = 0; index < record.sample_count; ++index) {
      if (index) _text.push_back(',');
      integer(record.samples[index]);
    }
    _text.push_back(']');
  }

  void write_links(const std::vector<KLDigitRecord::TruthLink>& links) {
    _text.push_back('[');
    for (std::size_t index = 0; index < links.size(); ++index) {
      if (index) _text.push_back(',');
      KLDigitSchema::walk<kKLLinkMembersWritten>([&](auto member) {
        constexpr const auto& written = decltype(member)::kWritten;
        _text.append(written.name_text());
        if constexpr (written.member.value == KLDigitSchema::LinkValue::kHit) {
          integer(links[index].hit);
        } else {
          static_assert(written.member.value == KLDigitSchema::LinkValue::kNpe);
          integer(links[index].npe);
        }
      });
      _text.push_back('}');
    }
    _text.push_back(']');
  }

  SpillTextBuffer& _text;
  std::size_t _digits = 0;
  std::size_t _digits_in_event = 0;
};

}  // namespace NEBU

#endif
