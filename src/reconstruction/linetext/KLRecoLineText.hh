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

// The native path of the reconstruction over one output line: the line's
// "recon_events" is found from its end and read from its text, and the
// text copied with each event's "kl_cells" put in place inside its
// "kl_event", where a document's map sorts the name. No Json::Value is
// built. A line of any origin is first parsed whole (simdjson's DOM), for
// its validity and the run summary's counts; a line that the digitizer
// wrote is not. It takes only lines whose reading it can match for certain
// (src/reconstruction/README.md, "The native line path") and that
// reconstruct without a failure; it declines the rest, for the module's
// process.
class KLRecoLineText {
 public:
  // What the run summary counts of a line, as SpillSummary reads them; for
  // a line that the digitizer wrote only kl_digits.
  struct Counts {
    std::size_t events = 0;
    std::size_t kl_hits = 0;
    std::size_t kl_digits = 0;
    std::vector<std::string> errors;
  };

  // Appends the reconstructed line (without "\n") to `output` and fills
  // `counts`; false when declined, `output` then holding whatever was
  // appended. `digitized`: the line is one that the digitizer wrote (the
  // compact writer's JSON), so it is not parsed whole.
  bool reconstruct(const KLCellReconstructor& reconstructor, std::string_view line, bool digitized,
                   std::string& output, Counts& counts);

 private:
  struct Insertion {
    std::size_t position;
    // Whether a member follows in the object: the cells then end in ",".
    bool before_member;
    // Whether a member precedes and none follows: the cells then start with
    // ",".
    bool after_member;
    // The cells' text in _cells.
    std::size_t cells_start;
    std::size_t cells_end;
  };

  void read_whole(std::string_view line, Counts& counts);
  void read_recon_events(const KLCellReconstructor& reconstructor, std::string_view line,
                         Counts& counts);

  simdjson::dom::parser _parser;
  KLRecoEvent _event;
  // The text of the cells of every entry of "recon_events" with digits,
  // one after the other.
  std::string _cells;
  std::vector<Insertion> _insertions;
};

}  // namespace NEBU

#endif
