#include "digitizer/spilltext/SpillTextDigitizer.hh"

#include <algorithm>
#include <cstring>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <new>
#include <utility>
#include <vector>

#include "digitizer/model/KLConfigurationConstants.hh"
#include "digitizer/spilltext/KLSpillConstants.hh"
#include "digitizer/spilltext/SpillTextDeclined.hh"
#include "digitizer/spilltext/SpillTextEvents.hh"
#include "digitizer/spilltext/SpillTextRules.hh"
#include "digitizer/spilltext/SpillTextStringBuffer.hh"
#include "digitizer/spilltext/SpillTextSurvey.hh"
#include "digitizer/spilltext/SpillTextWriter.hh"

namespace NEBU {

namespace {

constexpr std::size_t kFirstCapacity = std::size_t(1) << 20;

const std::string kPhysicsEvent = "\"physics_event\"";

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

// Whether the text ends with the root object: the parser has no token left,
// which the document shows only as a location out of bounds.
bool at_end(simdjson::ondemand::document& document) {
  return document.is_alive() && document.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

}  // namespace

SpillTextDigitizer::SpillTextDigitizer() : _parser(small_parser()) {}

simdjson::ondemand::parser SpillTextDigitizer::small_parser() {
  simdjson::ondemand::parser parser;
  if (parser.allocate(kFirstCapacity, SpillTextRules::kDeepestNesting)) throw std::bad_alloc();
  return parser;
}

bool SpillTextDigitizer::digitize(const KLDigitizerCore& core, const Json::Value& configuration,
                                  std::string_view text, std::string& output, Counts& counts) {
  SpillTextStringBuffer buffer(output);
  return digitize(core, configuration, text, text.size(), buffer, counts);
}

bool SpillTextDigitizer::digitize(const KLDigitizerCore& core, const Json::Value& configuration,
                                  std::string_view text, SpillTextBuffer& output, Counts& counts) {
  return digitize(core, configuration, text, text.size(), output, counts);
}

bool SpillTextDigitizer::digitize(const KLDigitizerCore& core, const Json::Value& configuration,
                                  std::string_view text, std::size_t readable,
                                  SpillTextBuffer& output, Counts& counts) {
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
  if (text.size() > kKeptCapacity) {
    _parser = small_parser();
    _copy.reset();
    _copy_capacity = 0;
    std::string().swap(_recon_events);
    std::vector<KLPmtDigit>().swap(_digits);
    std::vector<std::size_t>().swap(_entries);
    _work = KLDigitizerCore::EventWork();
  }
  return digitized;
}

simdjson::padded_string_view SpillTextDigitizer::padded(std::string_view text,
                                                        std::size_t readable) {
  const std::size_t room = text.size() + simdjson::SIMDJSON_PADDING;
  if (readable >= room) return simdjson::padded_string_view(text.data(), text.size(), readable);
  if (_copy_capacity < room) {
    _copy.reset();
    _copy_capacity = std::max(room, std::min(2 * _copy_capacity, kKeptCapacity));
    _copy.reset(new char[_copy_capacity]);
  }
  std::memcpy(_copy.get(), text.data(), text.size());
  std::memset(_copy.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
  return simdjson::padded_string_view(_copy.get(), text.size(), room);
}

void SpillTextDigitizer::digitize_spill(const KLDigitizerCore& core,
                                        const Json::Value& configuration, std::string_view text,
                                        std::size_t readable, SpillTextBuffer& output,
                                        Counts& counts) {
  if (text.size() > kKeptCapacity) give_back_free_heap();
  const simdjson::padded_string_view parsed = padded(text, readable);
  simdjson::ondemand::document document;
  if (_parser.iterate(parsed).get(document)) decline();
  simdjson::ondemand::object spill;
  if (document.get_object().get(spill)) decline();

  const SpillTextSurvey survey(spill);
  document.rewind();
  if (document.get_object().get(spill)) decline();

  const KLConfigurationConstants lookup(configuration);
  KLSpillConstants constants(lookup);
  // The digits' text is written in the room of the spills before.
  _recon_events.clear();
  SpillTextStringBuffer recon_events(_recon_events);
  recon_events.reserve(_recon_events.capacity());
  SpillTextEvents events(core, constants, SpillTextEvents::Rooms{_digits, _work, _entries},
                         recon_events);
  std::vector<SpillTextWriter::AddedMember> added;
  if (survey.has_hits() && !survey.has_daq_event_type())
    added.push_back(SpillTextWriter::AddedMember{"daq_event_type", kPhysicsEvent, false});
  // "recon_events" comes after "mc_events": its text is written by its
  // turn. The spill's own, if any, stands for it and gains the digits.
  if (survey.has_events()) added.push_back(SpillTextWriter::AddedMember{"recon_events", {}, true});
  // Room for the whole line at once, the digits' text being a fraction of
  // the hits'; the output of a batch still grows geometrically.
  const std::size_t needed = output.size() + text.size() + text.size() / 4 + 64;
  if (output.capacity() < needed) output.reserve(std::max(needed, 2 * output.capacity()));
  SpillTextWriter writer(output, events, parsed);
  writer.write_root(spill, added);
  if (!at_end(document)) decline();
  counts = Counts();
  counts.events = events.events();
  counts.kl_hits = events.kl_hits();
  counts.kl_digits = events.kl_digits() + writer.kept_digits();
  output.push_back('\n');
}

}  // namespace NEBU
