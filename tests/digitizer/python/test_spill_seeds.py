"""The spill seeds, written once in C++ and reached from Python through the
type's static method and the run control's helper: the seeds that runs have
always had, and the formula as docs/reproducibility.md states it, read literally."""
from __future__ import absolute_import

import unittest

import nebu
from ardonel_run.spill_seeds import spill_seed

MODULUS = 899999963
MASK64 = (1 << 64) - 1

# (run seed, spill index, seed) as runs have seeded them.
KNOWN_SEEDS = [
    (0, 0, 731647729),
    (1, 0, 861957905),
    (1, 1, 873856100),
    (1, 999, 148255228),
    (-1, 5, 86144766),
    (2 ** 64, 7, 752598591),
    (2 ** 64 + 1, 7, 45245307),
    (2 ** 70, 123456, 718751359),
    (12345, MODULUS, 834534393),
    (12345, MODULUS + 3, 247171098),
    (12345, 2 ** 64 + 9, 641374116),
    (7, -1, 230616704),
]


def splitmix64(value):
    """One step of SplitMix64 on a state of 64 bits: the increment, then the
    finalizer."""
    value = (value + 0x9E3779B97F4A7C15) & MASK64
    value = ((value ^ (value >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
    value = ((value ^ (value >> 27)) * 0x94D049BB133111EB) & MASK64
    return value ^ (value >> 31)


def documented_seed(run_seed, index):
    n = run_seed & MASK64
    base = splitmix64(n) % MODULUS
    step = 1 + splitmix64((n + 1) & MASK64) % (MODULUS - 1)
    return (base + index * step) % MODULUS


class SpillSeedTest(unittest.TestCase):

    def test_seeds_are_those_runs_have_had(self):
        for run_seed, index, seed in KNOWN_SEEDS:
            self.assertEqual(spill_seed(run_seed, index), seed, (run_seed, index))
            self.assertEqual(nebu.Ardonel.spill_seed(run_seed, index), seed, (run_seed, index))

    def test_seeds_follow_the_documented_formula(self):
        for run_seed in (0, 1, 2, 41, -1, -MASK64, MASK64, 2 ** 63, 2 ** 100 + 3):
            for index in (0, 1, 2, 1000, MODULUS - 1, MODULUS, 2 ** 40, 2 ** 64 - 1, 2 ** 90):
                self.assertEqual(spill_seed(run_seed, index), documented_seed(run_seed, index),
                                 (run_seed, index))

    def test_arguments_that_are_no_integers_are_refused(self):
        for arguments in [(1.5, 0), (1, 2.0), ("1", 0), (1, None)]:
            self.assertRaises(TypeError, spill_seed, *arguments)


if __name__ == "__main__":
    unittest.main()
