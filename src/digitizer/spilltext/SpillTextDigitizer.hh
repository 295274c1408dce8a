#ifndef NEBU_DIGITIZER_SPILLTEXT_SPILLTEXTDIGITIZER_HH
#define NEBU_DIGITIZER_SPILLTEXT_SPILLTEXTDIGITIZER_HH

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <json/json.h>
#include <simdjson.h>

#include "digitizer/model/KLDigitizerCore.hh"
#include "digitizer/model/KLPmtDigit.hh"
#include "digitizer/spilltext/SpillTextBuffer.hh"

namespace NEBU {

// The native spill path: the text of one spill in, its output line out,
// digitized through the core straight from an on-demand simdjson parse of
// the text, without a document of the module's or the parser's. The line is
// byte for byte what the module's `process` and the framework's compact
// writer give, with the same draws from the default engine; a spill that it
// cannot give so (SpillTextRules, or any failure on the way) is declined, to
// be handed to `process` re-seeded, which records the failure with its
// message. One parser serves spill after spill.
//
// The text is read twice: a quick look first, up to the first hit, for
// what the line adds (SpillTextSurvey), then once whole, the writer copying
// it into the line and handing each event's hits over to be digitized on
// the way (SpillTextEvents), so that the digits are written by the turn of
// "recon_events", which comes after "mc_events".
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
  // `configuration` are those of the born module. `readable` (at least
  // text.size()) is how many bytes from text.data() on may be read: with
  // simdjson::SIMDJSON_PADDING bytes beyond the text the parser reads the
  // text where it lies, else it reads a copy of its own.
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
  // The text with the parser's padding after it: `text` itself when
  // `readable` leaves room for it, else a copy.
  simdjson::padded_string_view padded(std::string_view text, std::size_t readable);
  // A parser of small room.
  static simdjson::ondemand::parser small_parser();

  // The parser's room (its index of the text's structure and its room for
  // unescaped strings) grows with the longest line; a very long line gives
  // it back once digitized, as it does the room of the copy.
  simdjson::ondemand::parser _parser;
  std::unique_ptr<char[]> _copy;
  std::size_t _copy_capacity = 0;
  std::vector<KLPmtDigit> _digits;
  KLDigitizerCore::EventWork _work;
  std::string _recon_events;
  std::vector<std::size_t> _entries;
};

}  // namespace NEBU

#endif
