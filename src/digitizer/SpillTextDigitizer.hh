#ifndef NEBU_DIGITIZER_SPILLTEXTDIGITIZER_HH
#define NEBU_DIGITIZER_SPILLTEXTDIGITIZER_HH

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <json/json.h>
#include <simdjson.h>

#include "digitizer/KLDigitizerCore.hh"
#include "digitizer/KLPmtDigit.hh"
#include "digitizer/SpillTextBuffer.hh"

namespace NEBU {

// The native spill path: the text of one spill in, its output line out,
// digitized through the core straight from a simdjson parse, without a
// document of the module's. The line is byte for byte what the module's
// `process` and the framework's compact writer give, with the same draws
// from the default engine; a spill that it cannot give so (SpillTextRules,
// or any failure on the way) is declined, to be handed to `process`
// re-seeded, which records the failure with its message. One parser serves
// spill after spill.
class SpillTextDigitizer {
 public:
  // What the run summary counts of a spill's output.
  struct Counts {
    std::size_t events = 0;
    std::size_t kl_hits = 0;
    std::size_t kl_digits = 0;
  };

  // Lines longer than this give their room back once digitized, so that one
  // such line does not hold its memory for the rest of the run.
  static constexpr std::size_t kKeptCapacity = std::size_t(8) << 20;

  SpillTextDigitizer();

  // Appends the output line of `text`, "\n" included, to `output` and gives
  // its counts; false, with `output` as it was, when declined. `core` and
  // `configuration` are those of the born module. `readable` bytes from the
  // text's first one may be read: with the parser's padding among them, the
  // text is parsed where it lies instead of in a copy.
  bool digitize(const KLDigitizerCore& core, const Json::Value& configuration,
                std::string_view text, std::size_t readable, SpillTextBuffer& output,
                Counts& counts);
  bool digitize(const KLDigitizerCore& core, const Json::Value& configuration,
                std::string_view text, SpillTextBuffer& output, Counts& counts);
  bool digitize(const KLDigitizerCore& core, const Json::Value& configuration,
                std::string_view text, std::string& output, Counts& counts);

 private:
  // Throws for a spill it declines.
  void digitize_spill(const KLDigitizerCore& core, const Json::Value& configuration,
                      std::string_view text, std::size_t readable, SpillTextBuffer& output,
                      Counts& counts);
  // A parser of small room, taking the nesting that SpillTextRules allows.
  static simdjson::dom::parser small_parser();

  // The parser's own room (its copy of the text, its index of the text's
  // structure) is not needed once the document is built: a very long line
  // gives it back before it is digitized, and the document's room after.
  simdjson::dom::parser _parser;
  simdjson::dom::document _document;
  std::vector<KLPmtDigit> _digits;
  KLDigitizerCore::EventWork _work;
  std::string _recon_events;
};

}  // namespace NEBU

#endif
