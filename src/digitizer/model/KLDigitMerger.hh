#ifndef NEBU_DIGITIZER_MODEL_KLDIGITMERGER_HH
#define NEBU_DIGITIZER_MODEL_KLDIGITMERGER_HH

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "digitizer/model/Saturation.hh"

namespace NEBU {

// Merges the per-PMT digits of one event that fall on the same cell and PMT,
// in one pass. A free record opens the group of its (cell, PMT) unless an
// earlier free record did, and otherwise joins it; records that arrive used
// neither open nor join a group. Groups keep the order of their first
// records. One merger serves event after event without allocating again.
class KLDigitMerger {
 public:
  // What next() gives after the last record of a group.
  static constexpr std::size_t kEnd = std::numeric_limits<std::size_t>::max();

  struct Group {
    // Index of the record that opened the group.
    std::size_t first;
    int cell;
    int pmt;
    // Photoelectrons of all its records.
    int npe;
    // Index of its latest record.
    std::size_t last;
  };

  // `Records` gives size() and, per index, is_used, cell, pmt and npe.
  template <typename Records>
  const std::vector<Group>& merge(Records& records) {
    _groups.clear();
    const std::size_t count = records.size();
    clear_table(count);
    _next.assign(count, kEnd);
    for (std::size_t index = 0; index < count; ++index) {
      if (records.is_used(index)) continue;
      const int cell = records.cell(index);
      const int pmt = records.pmt(index);
      const int npe = records.npe(index);
      std::size_t& slot = find_slot(cell, pmt);
      if (slot == kEmpty) {
        slot = _groups.size();
        _groups.push_back(Group{index, cell, pmt, npe, index});
      } else {
        Group& group = _groups[slot];
        group.npe = saturating_add(group.npe, npe);
        _next[group.last] = index;
        group.last = index;
      }
    }
    return _groups;
  }

  // The record after `record` in the group of the latest merge that holds
  // it, in record order; kEnd after its last. So a group's records are
  // first, next(first), ... up to kEnd.
  std::size_t next(std::size_t record) const { return _next[record]; }

 private:
  static constexpr std::size_t kEmpty = std::numeric_limits<std::size_t>::max();

  // An open-addressing table from (cell, PMT) to the group's index, at most
  // half full.
  void clear_table(std::size_t records);
  std::size_t& find_slot(int cell, int pmt);

  std::vector<std::size_t> _slots;
  std::vector<Group> _groups;
  std::vector<std::size_t> _next;
};

}  // namespace NEBU

#endif
