#ifndef NEBU_DIGITIZER_SPILLTEXT_KLDIGITTEXTSINK_HH
#define NEBU_DIGITIZER_SPILLTEXT_KLDIGITTEXTSINK_HH

#include <cstddef>
#include <string>
#include <vector>

#include "digitizer/model/KLDigitRecord.hh"
#include "digitizer/spilltext/SpillTextWriter.hh"
#include "framework/library/CompactJsonWriter.hh"

namespace NEBU {

// Event assembly's sink straight into text: each digit as the compact
// writer writes the document the module makes of it, members in the order
// of the document's map, the key text "KLChannelKey <cell> <pmt> kl" of its
// channel (which is that of the record that opened its group).
class KLDigitTextSink {
 public:
  explicit KLDigitTextSink(std::string& text) : _text(text) {}

  std::size_t digits() const { return _digits; }

  template <typename Links>
  void digit(const KLDigitRecord& record, Links&& links) {
    if (_digits_in_event++) _text.push_back(',');
    ++_digits;
    member("{\"cell\":", record.cell);
    member(",\"charge_mm\":", record.charge);
    member(",\"charge_pm\":", record.charge);
    if (record.linked) write_links(links());
    member(",\"kl_key\":\"KLChannelKey ", record.cell);
    member(" ", record.pmt);
    member(" kl\",\"part_event_number\":", record.event_number);
    member(",\"phys_event_number\":", record.event_number);
    member(",\"pmt\":", record.pmt);
    if (record.saturated) member(",\"saturated\":", *record.saturated ? 1 : 0);
    if (record.time) {
      _text.append(",\"time\":");
      CompactJsonWriter::append_real(*record.time, _text);
    }
    _text.push_back('}');
  }

  // The next digit is the first of its event.
  void begin_event() { _digits_in_event = 0; }

 private:
  void member(const char* before, int value) {
    _text.append(before);
    SpillTextWriter::append_integer(value, _text);
  }

  void write_links(const std::vector<KLDigitRecord::TruthLink>& links) {
    _text.append(",\"hits\":[");
    for (std::size_t index = 0; index < links.size(); ++index) {
      member(index ? ",{\"hit\":" : "{\"hit\":", links[index].hit);
      member(",\"npe\":", links[index].npe);
      _text.push_back('}');
    }
    _text.push_back(']');
  }

  std::string& _text;
  std::size_t _digits = 0;
  std::size_t _digits_in_event = 0;
};

}  // namespace NEBU

#endif
