/*
 * Hashes the run seed into a base and a step from 1 to P - 1, so that a spill's seed costs one
 * multiplication and needs no other spill's.
 */
#include "digitizer/python/SpillSeeds.hh"

namespace NEBU {

// The sum run_seed + 1 wraps to 0 at the largest seed.
SpillSeeds::SpillSeeds(std::uint64_t run_seed)
    : _base(mix(run_seed) % kModulus), _step(1 + mix(run_seed + 1) % (kModulus - 1)) {}

long SpillSeeds::seed(std::uint64_t spill_index) const {
  // Both factors are below 2^30, so the product fits in 64 bits.
  const std::uint64_t product = (spill_index % kModulus) * _step;
  return static_cast<long>((_base + product % kModulus) % kModulus);
}

std::uint64_t SpillSeeds::mix(std::uint64_t value) {
  value += 0x9E3779B97F4A7C15ull;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
  return value ^ (value >> 31);
}

}  // namespace NEBU
