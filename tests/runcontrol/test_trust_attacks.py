"""What a hostile folder, a hand-edited run or a careless user can do to a
run, one row each: the reproducer, the exit status, the message and the
files left, with the machinery of the bad-input rows. Grouped by what the
attack goes for."""
from __future__ import absolute_import

import gzip
import io
import json
import unittest

from ardonel_run.compressed_files import lzma
from ardonel_run.digitize_command import EXAMPLE_SPILLS
from runcontrol_support import read_lines
from test_bad_inputs import (DIGITIZE, NO_OUTPUT, QUIET, RowRunner, errors_of,
                             row, start, wait_for)

# Planted links, and outputs that resolve into a stream or a device.
TURNED_OUTPUTS = [
]

# Manifests that must tell runs apart, and hand-edited manifests and run folders.
MANIFESTS_AND_RUN_FOLDERS = [
]

# Readers that take only what they can hold: compressed, duplicated, unbounded.


def gzipped_examples():
    buffer = io.BytesIO()
    with gzip.GzipFile(fileobj=buffer, mode="wb", mtime=0) as stream:
        with open(EXAMPLE_SPILLS, "rb") as examples:
            stream.write(examples.read())
    return buffer.getvalue()


def empty_compressed(suffix, name):
    return row("a zero-byte %s input" % suffix, None,
               ["digitize", "{folder}/empty.jsonl%s" % suffix, "-o", "{output}"], 2,
               "input {folder}/empty.jsonl%s is empty, not %s data" % (suffix, name),
               NO_OUTPUT, files={"empty.jsonl" + suffix: b""})


def with_calibration(name):
    return QUIET + ["--set", "KLcalibrationFilename=" + name]


def spills_on_standard_input(test, command, environment, paths):
    with open(paths["input"], "rb") as spills:
        process = start(test, command, environment, paths, stdin=spills)
    return wait_for(process), errors_of(paths)


def too_long_line(what, options, name="input {input}", scenario=None):
    return row("a line past --max-line-bytes, " + what,
               [b'{"mc_events": []}', b"x" * 200, b'{"mc_events": []}'],
               options + ["--max-line-bytes", "100"], 2,
               "%s: line 2 is longer than 100 bytes, the most that --max-line-bytes "
               "lets a run read" % name, NO_OUTPUT, scenario=scenario)


def digits_of(paths, cell, pmt):
    return [digit for line in read_lines(paths["output"])
            for event in json.loads(line.decode("utf-8"))["recon_events"]
            for digit in event["kl_event"]["kl_digits"]["kl"]
            if (digit["cell"], digit["pmt"]) == (cell, pmt)]


def cell_3_pmt_0_dead(test, result, paths):
    """The digitizer read the calibration file that the run control read
    before it: the dead channel gives no digit, its partner does."""
    test.assertEqual(digits_of(paths, 3, 0), [])
    test.assertNotEqual(digits_of(paths, 3, 1), [])


CALIBRATION = (b'{"description": "two gains", // the second channel list would replace\n'
               b' "channels": [{"cell": 3, "pmt": 0, "gain": 1.04}],\n'
               b' "channels": []}\n')
GZIPPED_EXAMPLES = gzipped_examples()

STRICT_READERS = [
    empty_compressed(".gz", "gzip"),
    empty_compressed(".bz2", "bzip2"),
    row("a gzip input cut short", None, ["digitize", "{folder}/cut.jsonl.gz", "-o", "{output}"],
        1, "input {folder}/cut.jsonl.gz ends inside its gzip stream", NO_OUTPUT,
        files={"cut.jsonl.gz": GZIPPED_EXAMPLES[:-20]}),
    row("a calibration file giving its channels twice", None,
        with_calibration("{folder}/calibration.json"), 2,
        "calibration file {folder}/calibration.json gives key channels twice: at line 2 and "
        "at line 3", NO_OUTPUT, files={"calibration.json": CALIBRATION}),
    row("a calibration entry giving its gain twice", None,
        with_calibration("{folder}/calibration.json"), 2,
        "calibration file {folder}/calibration.json gives key gain twice: at line 1 and at "
        "line 1", NO_OUTPUT,
        files={"calibration.json": b'{"channels": [{"cell": 3, "pmt": 0, "gain": 1, '
                                   b'"gain": 2}]}'}),
    row("a calibration file that is /dev/zero", None, with_calibration("/dev/zero"), 2,
        "calibration file /dev/zero is not a regular file", NO_OUTPUT),
    row("a calibration file that is a FIFO no one writes", None,
        with_calibration("{folder}/calibration.fifo"), 2,
        "calibration file {folder}/calibration.fifo is not a regular file", NO_OUTPUT,
        files={"calibration.fifo": ("fifo",)}),
    row("a calibration file that is a folder", None, with_calibration("{tmp}"), 2,
        "cannot read calibration file {tmp}: Is a directory", NO_OUTPUT),
    row("a calibration file with a comment and each key once", None,
        with_calibration("{folder}/calibration.json"), 0, None, 10,
        files={"calibration.json": b'{"channels": [ // cell 3 is dead\n'
                                   b'  {"cell": 3, "pmt": 0, "dead": true}]}\n'},
        check=cell_3_pmt_0_dead),
    row("a hundred thousand jobs", None, QUIET + ["--jobs", "100000"], 2,
        "--jobs 100000 is more than 4 per core the run may use: at most ", NO_OUTPUT),
    too_long_line("one job", DIGITIZE),
    too_long_line("three jobs", DIGITIZE + ["--jobs", "3"]),
    too_long_line("from standard input, three jobs",
                  ["digitize", "-", "-o", "{output}", "--jobs", "3"], "standard input",
                  spills_on_standard_input),
    row("a line past --max-line-bytes in a gzip input, three jobs", None,
        ["digitize", "{folder}/spills.jsonl.gz", "-o", "{output}", "--jobs", "3",
         "--max-line-bytes", "3150"], 2,
        "input {folder}/spills.jsonl.gz: line 10 is longer than 3150 bytes", NO_OUTPUT,
        files={"spills.jsonl.gz": GZIPPED_EXAMPLES}),
    row("a --max-line-bytes of 0", None, QUIET + ["--max-line-bytes", "0"], 2,
        "--max-line-bytes needs 1 or more, not 0", NO_OUTPUT),
]
if lzma:
    STRICT_READERS.append(empty_compressed(".xz", "xz"))

# Datacards of a whole chain, and inputs no detector can give.
SHARED_DATACARDS_AND_SANITY = [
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
