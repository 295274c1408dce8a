"""The seed of each spill: a function of the run seed and the spill's index in
the whole input file only, so the digits of a spill do not depend on how the
spills of a file are split among worker processes or batch jobs.

The engine takes seeds from 0 to 900,000,000. Over that range the spill seeds
of one run are

    seed(i) = (base + i * step) mod P,    P = 899,999,963 (a prime),

with base = mix(run_seed) mod P and step = 1 + mix(run_seed + 1) mod (P - 1),
where mix is the 64-bit finalizer of the SplitMix64 generator. As P is prime
and 0 < step < P, the spills 0 to P - 1 of a run all get different seeds, and
two run seeds give unrelated sequences."""
from __future__ import absolute_import

DEFAULT_RUN_SEED = 1
SEED_MODULUS = 899999963
_MASK64 = (1 << 64) - 1


def mix(value):
    """SplitMix64's finalizer of a 64-bit value: every input bit reaches
    every output bit."""
    value = (value + 0x9E3779B97F4A7C15) & _MASK64
    value = ((value ^ (value >> 30)) * 0xBF58476D1CE4E5B9) & _MASK64
    value = ((value ^ (value >> 27)) * 0x94D049BB133111EB) & _MASK64
    return value ^ (value >> 31)


def spill_seed(run_seed, spill_index):
    """The engine seed for the spill at 0-based spill_index of the run."""
    base = mix(run_seed & _MASK64) % SEED_MODULUS
    step = 1 + mix((run_seed + 1) & _MASK64) % (SEED_MODULUS - 1)
    return (base + spill_index * step) % SEED_MODULUS
