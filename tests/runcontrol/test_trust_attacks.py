"""What a hostile folder, a hand-edited run or a careless user can do to a
run, one row each: the reproducer, the exit status, the message and the
files left, with the machinery of the bad-input rows. Grouped by what the
attack goes for."""
from __future__ import absolute_import

import json
import unittest

from ardonel_run.compat import to_bytes
from ardonel_run.datacards import SHIPPED_DATACARDS, load_datacards
from ardonel_run.digitize_command import EXAMPLE_SPILLS
from ardonel_run.spill_digitizer import SpillDigitizer
from ardonel_run.spill_seeds import DEFAULT_RUN_SEED
from runcontrol_support import read_lines
from test_bad_inputs import (DIGITIZE, NO_OUTPUT, QUIET, RowRunner, output_bytes,
                             reference_output, row, shipped_datacards_with)

# Planted links, and outputs that resolve into a stream or a device.
TURNED_OUTPUTS = [
]

# Manifests that must tell runs apart, and hand-edited manifests and run folders.
MANIFESTS_AND_RUN_FOLDERS = [
]

# Readers that take only what they can hold: compressed, duplicated, unbounded.
STRICT_READERS = [
]

def example_spills_with_a_hit_at(spill_index, x=None, y=None, copies=1):
    """The example spills, copies times over, the first hit of one spill
    moved to x or y (mm)."""
    spills = [json.loads(line.decode("utf-8")) for line in read_lines(EXAMPLE_SPILLS)] * copies
    moved = json.loads(json.dumps(spills[spill_index]))
    position = moved["mc_events"][0]["kl_hits"][0]["position"]
    position.update((axis, value) for axis, value in (("x", x), ("y", y)) if value is not None)
    spills[spill_index] = moved
    return [to_bytes(json.dumps(spill, sort_keys=True)) for spill in spills]


# The first hit of spill 3, 2 m above its cell; and 1.2 m past PMT 1.
HIT_OFF_ITS_CELL = example_spills_with_a_hit_at(3, y=2000.0)
HIT_BEYOND_A_PMT = example_spills_with_a_hit_at(3, x=1700.0)
OFF_ITS_CELL = ("1 of 200 KL hits lie outside their cell, farther from the line between its "
                "PMTs than half the distance to the nearest other cell's centre "
                "(first: spill 3, event 0, KL hit 0)")
BEYOND_A_PMT = "1 of 200 KL hits lie beyond a PMT of their cell (first: spill 3, event 0, KL hit 0)"
FOREIGN_KEY = "not read by the KL digitizer: some_other_module_key"
CHAIN_DATACARDS = {"chain.json": shipped_datacards_with("some_other_module_key", 5)}
WITH_CHAIN_DATACARDS = ["--datacards", "{folder}/chain.json"]
NEGATIVE_GAIN = ("--set KLpmtGain=-2000: KLpmtGain is -2000; it must be from 0 (a negative "
                 "gain never gives a digit) to 2147483647")


def named_once_and_bytes_as_without_it(test, result, paths):
    test.assertEqual(result.errors.count("not read by the KL digitizer"), 1, result.errors)
    test.assertEqual(output_bytes(paths), reference_output(["digitize", paths["input"]]))


def same_bytes_as_the_module(**changes):
    """The output is what the digitizer, born with the shipped datacards
    and changes, writes for the input: the warning changed nothing."""
    def check(test, result, paths):
        datacards = load_datacards(SHIPPED_DATACARDS)
        datacards.update(changes)
        digitizer = SpillDigitizer(json.dumps(datacards), DEFAULT_RUN_SEED)
        lines = [line + b"\n" for line in read_lines(paths["input"])]
        expected, _ = digitizer.digitize_batch(list(enumerate(lines)))
        test.assertEqual(output_bytes(paths), expected)
    return check


# Datacards of a whole chain, and inputs no detector can give.
SHARED_DATACARDS_AND_SANITY = [
    row("another module's key in the datacards: named once, the bytes of a run without it",
        None, DIGITIZE + WITH_CHAIN_DATACARDS, 0, "ardonel digitize: " + FOREIGN_KEY, 10,
        files=CHAIN_DATACARDS, check=named_once_and_bytes_as_without_it),
    row("another module's key with three jobs: named once", None,
        DIGITIZE + WITH_CHAIN_DATACARDS + ["--jobs", "3"], 0, FOREIGN_KEY, 10,
        files=CHAIN_DATACARDS, check=named_once_and_bytes_as_without_it),
    row("two keys of other modules set: one line names both", None,
        DIGITIZE + ["--set", "some_other_module_key=5", "--set", "TOF_threshold=2"], 0,
        "ardonel digitize: not read by the KL digitizer: some_other_module_key, TOF_threshold\n",
        10, check=named_once_and_bytes_as_without_it),
    row("another module's key under -q: not named", None,
        QUIET + ["--set", "some_other_module_key=5"], 0, None, 10),
    row("a near miss of a key the digitizer reads: refused with the suggestion", None,
        QUIET + ["--set", "KLquantumEf=0.2"], 2,
        "--set KLquantumEf=0.2: unknown datacards key KLquantumEf; did you mean KLquantumEff?",
        NO_OUTPUT),
    row("a near miss by case: refused with the suggestion", None,
        QUIET + ["--set", "klpmtgain=2000"], 2,
        "unknown datacards key klpmtgain; did you mean KLpmtGain?", NO_OUTPUT),
    row("--strict refuses another module's key", None,
        QUIET + WITH_CHAIN_DATACARDS + ["--strict"], 2,
        "datacards {folder}/chain.json: unknown datacards key some_other_module_key: not read "
        "by the KL digitizer (--strict)", NO_OUTPUT, files=CHAIN_DATACARDS),
    row("check names another module's key", None,
        ["check", "--set", "some_other_module_key=5"], 0, "ardonel check: " + FOREIGN_KEY,
        NO_OUTPUT),
    row("check --strict refuses it", None,
        ["check", "--set", "some_other_module_key=5", "--strict"], 2,
        "ardonel check: --set some_other_module_key=5: unknown datacards key "
        "some_other_module_key", NO_OUTPUT),
    row("submit --strict refuses it before any run folder is made", None,
        ["submit", "--slurm", "{input}", "--shards", "2", "-o", "{folder}/merged.jsonl",
         "--set", "some_other_module_key=5", "--strict"], 2,
        "ardonel submit: --set some_other_module_key=5: unknown datacards key", NO_OUTPUT),
    row("plot --strict refuses it", None,
        ["plot", "{input}", "-o", "{folder}/digits.png", "--set", "some_other_module_key=5",
         "--strict"], 2, "ardonel plot: --set some_other_module_key=5: unknown datacards key",
        NO_OUTPUT),
    row("an efficiency above 1: warned, the bytes the digitizer gives", None,
        QUIET + ["--set", "KLquantumEff=1.5"], 0,
        "ardonel digitize: warning: 1 efficiency above 1: KLquantumEff 1.5", 10,
        check=same_bytes_as_the_module(KLquantumEff=1.5)),
    row("--strict: an efficiency above 1 is an error", None,
        QUIET + ["--set", "KLquantumEff=1.5", "--strict"], 2,
        "ardonel digitize: 1 efficiency above 1: KLquantumEff 1.5", NO_OUTPUT),
    row("attenuation weights that add to 1.155: warned, the bytes the digitizer gives", None,
        QUIET + ["--set", "KLattLengthShortNorm=0.5"], 0,
        "ardonel digitize: warning: the attenuation weights KLattLengthLongNorm 0.655 + "
        "KLattLengthShortNorm 0.5 add to 1.155, not 1", 10,
        check=same_bytes_as_the_module(KLattLengthShortNorm=0.5)),
    row("--strict: attenuation weights that do not add to 1 are an error", None,
        QUIET + ["--set", "KLattLengthShortNorm=0.5", "--strict"], 2,
        "ardonel digitize: the attenuation weights", NO_OUTPUT),
    row("a hit 2 m from its cell: warned, the bytes the digitizer gives", HIT_OFF_ITS_CELL,
        QUIET, 0, "ardonel digitize: warning: " + OFF_ITS_CELL, 10,
        check=same_bytes_as_the_module()),
    row("--strict: a hit off its cell is an error", HIT_OFF_ITS_CELL, QUIET + ["--strict"], 2,
        "ardonel digitize: " + OFF_ITS_CELL, NO_OUTPUT),
    row("a hit beyond a PMT: warned, the bytes the digitizer gives", HIT_BEYOND_A_PMT, QUIET, 0,
        "ardonel digitize: warning: " + BEYOND_A_PMT, 10, check=same_bytes_as_the_module()),
    row("--strict: a hit beyond a PMT is an error, with four jobs", HIT_BEYOND_A_PMT,
        QUIET + ["--strict", "--jobs", "4"], 2, "ardonel digitize: " + BEYOND_A_PMT, NO_OUTPUT),
    row("digitize scans the hits of the first 20 spills and says so",
        example_spills_with_a_hit_at(19, x=-900.0, copies=3), QUIET, 0,
        "warning: 1 of 400 KL hits of the first 20 spills lie beyond a PMT of their cell "
        "(first: spill 19, event 0, KL hit 0)", 30),
    row("check scans every hit of its input", example_spills_with_a_hit_at(25, y=-3000.0,
                                                                           copies=3),
        ["check", "{input}"], 0,
        "ardonel check: warning: 1 of 600 KL hits lie outside their cell", NO_OUTPUT),
    row("check --strict: a hit beyond a PMT is an error", HIT_BEYOND_A_PMT,
        ["check", "{input}", "--strict"], 2, "ardonel check: " + BEYOND_A_PMT, NO_OUTPUT),
    row("a negative gain is refused before birth", None,
        QUIET + ["--set", "KLpmtGain=-2000"], 2, "ardonel digitize: " + NEGATIVE_GAIN,
        NO_OUTPUT),
    row("check refuses a negative gain", None, ["check", "--set", "KLpmtGain=-2000"], 2,
        "ardonel check: " + NEGATIVE_GAIN, NO_OUTPUT),
]

# The log a failed run leaves.
LOGS = [
]

# One manner for every subcommand.
SUBCOMMAND_MANNERS = [
]


class TrustAttackTest(RowRunner):
    """One test per group of rows."""

    def test_turned_outputs(self):
        self.run_rows(TURNED_OUTPUTS)

    def test_manifests_and_run_folders(self):
        self.run_rows(MANIFESTS_AND_RUN_FOLDERS)

    def test_strict_readers(self):
        self.run_rows(STRICT_READERS)

    def test_shared_datacards_and_sanity(self):
        self.run_rows(SHARED_DATACARDS_AND_SANITY)

    def test_logs(self):
        self.run_rows(LOGS)

    def test_subcommand_manners(self):
        self.run_rows(SUBCOMMAND_MANNERS)


if __name__ == "__main__":
    unittest.main()
