#ifndef NEBU_DIGITIZER_KLDIGITMERGER_HH
#define NEBU_DIGITIZER_KLDIGITMERGER_HH

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "digitizer/Saturation.hh"

namespace NEBU {

// Merges the per-PMT digits of one event that fall on the same cell and PMT,
// in one pass. A free record opens the group of its (cell, PMT) unless an
// earlier free record did, and otherwise joins it; records that arrive used
// neither open nor join a group. Groups keep the order of their first
// records. The same merger can be reused for event after event.
class KLDigitMerger {
 public:
  struct Group {
    // Index of the record that opened the group.
    std::size_t first;
    // Photoelectrons of all its records.
    int npe;
  };

  // `Records` gives size() and, per index, is_used, cell, pmt and npe.
  template <typename Records>
  const std::vector<Group>& merge(Records& records) {
    _groups.clear();
    _group_of.clear();
    const std::size_t count = records.size();
    for (std::size_t index = 0; index < count; ++index) {
      if (records.is_used(index)) continue;
      const std::uint64_t channel = channel_of(records.cell(index), records.pmt(index));
      const int npe = records.npe(index);
      const auto inserted = _group_of.try_emplace(channel, _groups.size());
      if (inserted.second) {
        _groups.push_back(Group{index, npe});
      } else {
        Group& group = _groups[inserted.first->second];
        group.npe = saturating_add(group.npe, npe);
      }
    }
    return _groups;
  }

 private:
  static std::uint64_t channel_of(int cell, int pmt) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(cell)) << 32) |
           static_cast<std::uint32_t>(pmt);
  }

  std::unordered_map<std::uint64_t, std::size_t> _group_of;
  std::vector<Group> _groups;
};

}  // namespace NEBU

#endif
