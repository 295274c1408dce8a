#ifndef NEBU_DIGITIZER_SPILLTEXT_DIGITTABLECOLUMNS_HH
#define NEBU_DIGITIZER_SPILLTEXT_DIGITTABLECOLUMNS_HH

#include <cstdint>
#include <string_view>
#include <vector>

#include <simdjson.h>

namespace NEBU {

// The columns of the analysis tables (spills, hits, digits, the truth links
// between them and the reconstructed cells) of a block of digit lines, read natively: the export's
// flattening of spill documents, at the speed of a parse. Each line is one
// spill, numbered on from the first spill's index; hits and digits are
// numbered on from the rows before the lines, as links name them.
//
// A value is read as the run control's JSON reader reads it: the last of
// two members of one name counts, an integer and a real stay apart by their
// text, true is not an integer. Where that reading cannot be matched with
// certainty (a line that does not parse, a spill or digit that is no
// object, a digit charge that is no integer, a number beyond a column's
// type or a real's exact range), all the lines are declined, and the run
// control flattens them itself, with its own messages.
class DigitTableColumns {
 public:
  struct Spills {
    std::vector<std::int64_t> spill, run_number, spill_number;
    std::vector<std::uint8_t> has_errors;
  };
  struct Hits {
    std::vector<std::int64_t> spill;
    std::vector<std::int32_t> event, hit, cell;
    std::vector<double> energy, x, y, z, time, px, py, pz;
  };
  // Every column the readout can write; the run control keeps those that
  // the file's digits carry.
  struct Digits {
    std::vector<std::int64_t> spill;
    std::vector<std::int32_t> event, cell;
    std::vector<std::int8_t> pmt;
    std::vector<std::int32_t> charge_pm, charge_mm;
    std::vector<std::uint8_t> saturated;
    std::vector<double> time;
    std::vector<std::uint8_t> noise_only;
  };
  struct Links {
    std::vector<std::int64_t> digit, hit, npe;
    std::vector<double> share;
  };
  // The reconstruction's cells, where the events carry them.
  struct Cells {
    std::vector<std::int64_t> spill;
    std::vector<std::int32_t> event, cell;
    std::vector<double> energy, energy_error;
    std::vector<std::int8_t> pmts, single_pmt;
    std::vector<double> along_ratio, along_ratio_error, along_time, along_time_error, x, y, z, time;
    std::vector<std::uint8_t> saturated, noise_only;
  };
  // Which of the optional members any digit of the block carries.
  struct Members {
    bool digits = false;
    bool saturated = false;
    bool time = false;
    bool links = false;
    bool cells = false;
  };

  // Reads lines, none of them blank, into the columns; false, with the
  // columns cleared, when they are declined.
  bool read(const std::vector<std::string_view>& lines, std::int64_t first_spill,
            std::int64_t first_hit_row, std::int64_t first_digit_row);

  const Spills& spills() const { return _spills; }
  const Hits& hits() const { return _hits; }
  const Digits& digits() const { return _digits; }
  const Links& links() const { return _links; }
  const Cells& cells() const { return _cells; }
  const Members& members() const { return _members; }

 private:
  void clear();

  // Its room, made for the longest line so far, is kept from call to call.
  simdjson::dom::parser _parser;
  Spills _spills;
  Hits _hits;
  Digits _digits;
  Links _links;
  Cells _cells;
  Members _members;
};

}  // namespace NEBU

#endif
