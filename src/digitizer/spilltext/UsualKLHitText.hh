#ifndef NEBU_DIGITIZER_SPILLTEXT_USUALKLHITTEXT_HH
#define NEBU_DIGITIZER_SPILLTEXT_USUALKLHITTEXT_HH

#include "digitizer/spilltext/SimdKLHitMembers.hh"
#include "digitizer/spilltext/SpillTextBuffer.hh"

namespace NEBU {

// A KL hit in the layout that generated spills and the writer's own output
// give it, its members sorted, without white space:
//   {"channel_id":{"cell":C},"energy_deposited":R,"momentum":{"x":R,"y":R,
//    "z":R},"position":{"x":R,"y":R,"z":R},"time":R}
// the cell an integer as the writer writes it, every R a real in the form
// "<whole>.<fraction>" of at most 19 digits and a magnitude that the compact
// writer formats with its exact arithmetic (or a zero "0.0"). Such a hit is
// written straight from its bytes, in runs between the reals that the
// writer writes otherwise, so that the writer's own output is copied whole;
// the bytes are those that SpillTextWriter writes member by member, and
// the hit's members are read as it reads them. Any other text is left to
// SpillTextWriter.
class UsualKLHitText {
 public:
  // Writes the hit whose text starts at `begin` (the text ends by `end`) to
  // `text` and hands its members to `hit`; false, with `text` as it was,
  // where the text is not a usual hit (`hit` may have taken members then).
  static bool write(const char* begin, const char* end, SpillTextBuffer& text,
                    SimdKLHitMembers& hit);
};

}  // namespace NEBU

#endif
