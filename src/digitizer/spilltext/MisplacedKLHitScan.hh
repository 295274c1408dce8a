#ifndef NEBU_DIGITIZER_SPILLTEXT_MISPLACEDKLHITSCAN_HH
#define NEBU_DIGITIZER_SPILLTEXT_MISPLACEDKLHITSCAN_HH

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

#include <simdjson.h>

namespace NEBU {

// The run control's check of a spill's KL hits against their cells'
// volumes, on a full parse of the spill line: the hits of "mc_events" whose
// cell and position can be read, those farther from the line between the
// cell's PMTs than its radius, and those beyond a PMT along that line. It
// reads the line as the interpreter's JSON decoder does (the last of
// repeated members, integers as reals where they meet one) and computes in
// the decoder's doubles, in the same order, so that every hit falls on the
// same side of a bound. Where the two could differ (a line the parser
// refuses, which the decoder may read; a BOM; nesting the decoder may not
// reach; a square that overflows, which the interpreter raises on) the scan
// gives no result, and the run control reads the line itself.
class MisplacedKLHitScan {
 public:
  // A cell's volume: hits lie at start + along * axis + off-axis, with
  // along between 0 and 1 and, where the cell has neighbours, off-axis
  // squared within radius_squared.
  struct Volume {
    double start[3];
    double axis[3];
    double inverse_length_squared;
    bool bounded;
    double radius_squared;
  };

  // A kind of misplaced hit: how many, and the first one's event and hit.
  struct Kind {
    std::size_t count = 0;
    std::size_t event = 0;
    std::size_t hit = 0;
  };

  struct Found {
    std::size_t hits = 0;
    Kind outside;
    Kind beyond;
  };

  // The parser's room is the caller's, kept from line to line.
  MisplacedKLHitScan(std::unordered_map<std::int64_t, Volume> volumes,
                     simdjson::dom::parser& parser);

  std::optional<Found> scan(std::string_view line);

 private:
  // Whether the hit could be checked; false with _declined set where the
  // decoder's arithmetic raises.
  bool scan_hit(simdjson::dom::object hit, std::size_t event, std::size_t index, Found& found);
  const Volume* volume_of(simdjson::dom::object hit) const;

  std::unordered_map<std::int64_t, Volume> _volumes;
  simdjson::dom::parser& _parser;
  bool _declined = false;
};

}  // namespace NEBU

#endif
