#ifndef NEBU_DIGITIZER_PYTHON_SPILLSEEDS_HH
#define NEBU_DIGITIZER_PYTHON_SPILLSEEDS_HH

#include <cstdint>

namespace NEBU {

// The engine seed of each spill of a run, a function of the run seed and the
// spill's index in the whole input only, as the run control computes it:
//
//   seed(i) = (base + i * step) mod P,    P = 899,999,963 (a prime),
//
// base = mix(run seed) mod P, step = 1 + mix(run seed + 1) mod (P - 1), mix
// the 64-bit finalizer of SplitMix64, the run seed taken modulo 2^64. So the
// first P spills of a run all get different seeds below the engine's
// largest, 900,000,000.
class SpillSeeds {
 public:
  static constexpr std::uint64_t kModulus = 899999963;

  // `run_seed` modulo 2^64: a negative seed of the run control's is given as
  // its two's complement.
  explicit SpillSeeds(std::uint64_t run_seed);

  long seed(std::uint64_t spill_index) const;

  // SplitMix64's finalizer: every input bit reaches every output bit.
  static std::uint64_t mix(std::uint64_t value);

 private:
  std::uint64_t _base;
  std::uint64_t _step;
};

}  // namespace NEBU

#endif
