/*
 * Sizes and probes the hash table through which merge() finds the group of a channel.
 */
#include "digitizer/model/KLDigitMerger.hh"

namespace NEBU {

void KLDigitMerger::clear_table(std::size_t records) {
  // The capacity stays a power of two, as find_slot's mask needs: 9 records give 32 slots. At
  // least half stay empty, so probing ends.
  std::size_t capacity = 16;
  while (capacity < 2 * records) capacity *= 2;
  _slots.assign(capacity, kEmpty);
}

std::size_t& KLDigitMerger::find_slot(int cell, int pmt) {
  const std::uint64_t channel =
      (static_cast<std::uint64_t>(static_cast<std::uint32_t>(cell)) << 32) |
      static_cast<std::uint32_t>(pmt);
  const std::size_t mask = _slots.size() - 1;
  // Fibonacci hashing spreads neighbouring cells over the table.
  std::size_t position = static_cast<std::size_t>((channel * 0x9E3779B97F4A7C15ull) >> 32) & mask;
  while (_slots[position] != kEmpty) {
    const Group& group = _groups[_slots[position]];
    if (group.cell == cell && group.pmt == pmt) break;
    position = (position + 1) & mask;
  }
  // An empty slot is returned by reference for merge() to fill with the new group's index.
  return _slots[position];
}

}  // namespace NEBU
