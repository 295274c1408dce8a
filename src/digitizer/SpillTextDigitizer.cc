/*
 * Digitizes a spill given as JSON text and appends the resulting line to an output buffer, all or
 * nothing. digitize() screens the bytes, runs digitize_spill() and cuts the output back when
 * anything throws; digitize_spill() parses the line, passes each event's hits through the core
 * into _digits, collects the assembled digits as text in _recon_events and writes the spill with
 * that member added. The parser, document and work buffers are members reused from spill to spill,
 * so one object can serve one call at a time.
 */
#include "digitizer/SpillTextDigitizer.hh"

#include <algorithm>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <new>
#include <utility>
#include <vector>

#include "digitizer/CompactKLDigitRecords.hh"
#include "digitizer/KLConfigurationConstants.hh"
#include "digitizer/KLDigitTextSink.hh"
#include "digitizer/KLSpillConstants.hh"
#include "digitizer/SimdKLHitMembers.hh"
#include "digitizer/SpillTextDeclined.hh"
#include "digitizer/SpillTextRules.hh"
#include "digitizer/SpillTextStringBuffer.hh"
#include "digitizer/SpillTextWriter.hh"

namespace NEBU {

namespace {

using simdjson::dom::element;

constexpr std::size_t kFirstCapacity = std::size_t(1) << 20;

[[noreturn]] void decline() { throw SpillTextDeclined(); }

// Reading a very long line leaves the heap with much free room that the
// allocator keeps (the interpreter's pieces of the line, freed while other
// blocks stay above them); the parse is the peak of a spill's memory, so
// that room goes back to the system first.
void give_back_free_heap() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

// The spill's members that digitizing reads or adds.
struct SpillMembers {
  simdjson::dom::array mc_events;
  bool daq_event_type = false;
};

SpillMembers spill_members(simdjson::dom::object spill) {
  SpillMembers members;
  bool events = false;
  for (const simdjson::dom::key_value_pair member : spill) {
    if (!SpillTextRules::member_accepted(member.key)) decline();
    if (member.key == "daq_event_type") members.daq_event_type = true;
    if (member.key != "mc_events") continue;
    if (member.value.get_array().get(members.mc_events)) decline();
    events = true;
  }
  // mc_events must be present, though it may be an empty array.
  if (!events) decline();
  return members;
}

// The "kl_hits" of an event: none for a null event or one without them.
bool event_hits(element event, simdjson::dom::array& hits) {
  if (event.is_null()) return false;
  simdjson::dom::object object;
  if (event.get_object().get(object)) decline();
  bool found = false;
  for (const simdjson::dom::key_value_pair member : object) {
    if (member.key != "kl_hits") continue;
    if (member.value.get_array().get(hits)) decline();
    found = true;
  }
  return found;
}

}  // namespace

SpillTextDigitizer::SpillTextDigitizer() : _parser(small_parser()) {}

simdjson::dom::parser SpillTextDigitizer::small_parser() {
  simdjson::dom::parser parser;
  if (parser.allocate(kFirstCapacity, SpillTextRules::kDeepestNesting)) throw std::bad_alloc();
  return parser;
}

bool SpillTextDigitizer::digitize(const KLDigitizerCore& core, const Json::Value& configuration,
                                  std::string_view text, std::string& output, Counts& counts) {
  SpillTextStringBuffer buffer(output);
  return digitize(core, configuration, text, buffer, counts);
}

bool SpillTextDigitizer::digitize(const KLDigitizerCore& core, const Json::Value& configuration,
                                  std::string_view text, SpillTextBuffer& output, Counts& counts) {
  // Promising no readable bytes past the text makes the parser work on its own padded copy.
  return digitize(core, configuration, text, text.size(), output, counts);
}

bool SpillTextDigitizer::digitize(const KLDigitizerCore& core, const Json::Value& configuration,
                                  std::string_view text, std::size_t readable,
                                  SpillTextBuffer& output, Counts& counts) {
  // Refused before the output is touched, so there is nothing to cut back.
  if (!SpillTextRules::bytes_accepted(text)) return false;
  const std::size_t start = output.size();
  bool digitized = true;
  try {
    digitize_spill(core, configuration, text, readable, output, counts);
  } catch (...) {
    // Anything at all: the module's `process` then says what it was.
    output.truncate(start);
    digitized = false;
  }
  // Clearing would keep the capacity, so after a long line the buffers are swapped for empty ones
  // and their memory is freed, on failure as well as success.
  if (text.size() > kKeptCapacity) {
    _document = simdjson::dom::document();
    std::string().swap(_recon_events);
    std::vector<KLPmtDigit>().swap(_digits);
    _work = KLDigitizerCore::EventWork();
  }
  return digitized;
}

void SpillTextDigitizer::digitize_spill(const KLDigitizerCore& core,
                                        const Json::Value& configuration, std::string_view text,
                                        std::size_t readable, SpillTextBuffer& output,
                                        Counts& counts) {
  element root;
  const bool long_line = text.size() > kKeptCapacity;
  if (long_line) give_back_free_heap();
  // simdjson may read up to SIMDJSON_PADDING bytes past the end of its input. The last argument
  // asks for a padded copy when the caller has fewer readable bytes than that behind the text.
  const simdjson::error_code parsed =
      _parser
          .parse_into_document(_document, text.data(), text.size(),
                               readable < text.size() + simdjson::SIMDJSON_PADDING)
          .get(root);
  // The parsed tree lives in _document, so the parser grown for a long line can be replaced while
  // `root` stays in use.
  if (long_line) _parser = small_parser();
  if (parsed) decline();
  simdjson::dom::object spill;
  if (root.get_object().get(spill)) decline();
  const SpillMembers members = spill_members(spill);

  const KLConfigurationConstants lookup(configuration);
  KLSpillConstants constants(lookup);
  bool marked = false;
  // The flag stays set for the whole spill: one call from the core, for any hit, is enough to add
  // daq_event_type below if the spill has none.
  const auto mark = [&marked] { marked = true; };
  counts = Counts();
  _recon_events.clear();
  _recon_events.push_back('[');
  KLDigitTextSink sink(_recon_events);
  int event_number = 0;
  for (const element event : members.mc_events) {
    simdjson::dom::array hits;
    // Cleared before the hits are looked for, so a null event or one without kl_hits is still
    // assembled, from no digits, and keeps its place in the output.
    _digits.clear();
    if (event_hits(event, hits)) {
      int hit_index = 0;
      for (const element hit : hits) {
        const KLDigitizerCore::HitSignal signal =
            core.digitize_hit(SimdKLHitMembers(hit), constants, mark);
        // Each hit gives two digits, PMT 0 first, so hit 3 of an event stands at indices 6 and 7.
        _digits.push_back(KLDigitizerCore::pmt_digit(signal, 0, hit_index));
        _digits.push_back(KLDigitizerCore::pmt_digit(signal, 1, hit_index));
        ++hit_index;
      }
      counts.kl_hits += static_cast<std::size_t>(hit_index);
    }
    CompactKLDigitRecords records(_digits);
    if (event_number) _recon_events.push_back(',');
    _recon_events.append("{\"kl_event\":{\"kl_digits\":{\"kl\":[");
    sink.begin_event();
    core.assemble(event_number, records, constants, _work, sink);
    _recon_events.append("]}}}");
    ++event_number;
  }
  _recon_events.push_back(']');
  // The digits of a very long line are written: their room goes before the
  // line's output is.
  if (long_line) std::vector<KLPmtDigit>().swap(_digits);
  counts.events = static_cast<std::size_t>(event_number);
  counts.kl_digits = sink.digits();

  std::vector<SpillTextWriter::AddedMember> added;
  if (marked && !members.daq_event_type)
    added.push_back(SpillTextWriter::AddedMember{"daq_event_type", "\"physics_event\""});
  // Without events the member is left out and not written as an empty array.
  if (event_number) added.push_back(SpillTextWriter::AddedMember{"recon_events", _recon_events});
  // Room for the whole line at once; the output of a batch still grows
  // geometrically.
  const std::size_t needed = output.size() + text.size() + _recon_events.size() + 64;
  // With a capacity of 100, a need of 120 reserves 200 and a need of 250 reserves 250.
  if (output.capacity() < needed) output.reserve(std::max(needed, 2 * output.capacity()));
  // The writer walks `spill`, which points into _document; the document can therefore be released
  // only after this returns.
  SpillTextWriter(output).write_root(spill, added);
  output.push_back('\n');
}

}  // namespace NEBU
