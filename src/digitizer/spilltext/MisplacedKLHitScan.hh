#ifndef NEBU_DIGITIZER_SPILLTEXT_MISPLACEDKLHITSCAN_HH
#define NEBU_DIGITIZER_SPILLTEXT_MISPLACEDKLHITSCAN_HH

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include <simdjson.h>

namespace NEBU {

// The run control's check of a spill's KL hits against their cells'
// volumes, in one walk of the spill line that reads every value in it: the hits of "mc_events"
// whose cell and position can be read, those farther from the line between the cell's PMTs than its
// radius, and those beyond a PMT along that line. It reads the line as the interpreter's JSON
// decoder does (the last of repeated members, integers as reals where they meet one) and computes
// in the decoder's doubles, in the same order, so that every hit falls on the same side of a bound.
// Where the two could differ (a line the parser refuses, which the decoder may read; a BOM; nesting
// the decoder may not reach; a square that overflows, which the interpreter raises on) the scan
// gives no result, and the run control reads the line itself. Members the
// check does not need are read as well, so that the scan takes the lines a
// full parse takes; the walk keeps no tree, only the parser's index.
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
    // Where the decoder's arithmetic raises on a hit.
    bool declined = false;
  };

  // The parser's room is the caller's, kept from line to line.
  MisplacedKLHitScan(std::unordered_map<std::int64_t, Volume> volumes,
                     simdjson::ondemand::parser& parser);

  // line: the text with the parser's padding readable after it.
  std::optional<Found> scan(simdjson::padded_string_view line);

 private:
  using Value = simdjson::ondemand::value;

  // The hits of the events of a spill's "mc_events", of one event's
  // "kl_hits": a member read again replaces what the one before gave.
  Found scan_events(Value events, std::size_t level);
  Found scan_hits(Value hits, std::size_t level);
  void scan_hit(Value hit, std::size_t level, std::size_t index, Found& found) const;
  const Volume* volume_of(Value channel, std::size_t level) const;
  void count_hit(const Volume& volume, const double (&position)[3], std::size_t index,
                 Found& found) const;

  std::unordered_map<std::int64_t, Volume> _volumes;
  simdjson::ondemand::parser& _parser;
};

}  // namespace NEBU

#endif
