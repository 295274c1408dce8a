#ifndef NEBU_RECONSTRUCTION_LINETEXT_KLRECOLINETEXT_HH
#define NEBU_RECONSTRUCTION_LINETEXT_KLRECOLINETEXT_HH

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "reconstruction/model/KLCellReconstructor.hh"
#include "reconstruction/model/KLRecoEvent.hh"

namespace NEBU {

// The native path of the reconstruction over one output line: the line is
// parsed once (simdjson's DOM) for its digits, and its text copied with
// each event's "kl_cells" put in place inside its "kl_event", at the place
// a document's map sorts the name to. No Json::Value is built. It takes
// only lines whose reading it can match for certain (README: "The native
// line path") and that reconstruct without a failure; it declines the rest,
// for the module's process.
class KLRecoLineText {
 public:
  // What the run summary counts of a line, as SpillSummary reads them.
  struct Counts {
    std::size_t events = 0;
    std::size_t kl_hits = 0;
    std::size_t kl_digits = 0;
    std::vector<std::string> errors;
  };

  // Appends the reconstructed line (without "\n") to `output` and fills
  // `counts`; false when declined, `output` then holding whatever was
  // appended.
  bool reconstruct(const KLCellReconstructor& reconstructor, std::string_view line,
                   std::string& output, Counts& counts);

 private:
  struct Insertion {
    std::size_t position;
    std::string text;
  };

  bool read_events(const KLCellReconstructor& reconstructor, const simdjson::dom::element& root,
                   Counts& counts);
  bool place_insertions(std::string_view line);

  simdjson::dom::parser _parser;
  KLRecoEvent _event;
  // Per entry of "recon_events": the text of its cells, or empty for none.
  std::vector<std::string> _cells;
  std::vector<Insertion> _insertions;
};

}  // namespace NEBU

#endif
