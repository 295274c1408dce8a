"""What a hostile folder, a hand-edited run or a careless user can do to a
run, one row each: the reproducer, the exit status, the message and the
files left, with the machinery of the bad-input rows. Grouped by what the
attack goes for."""
from __future__ import absolute_import

import os
import re
import unittest

from test_bad_inputs import (DIGITIZE, EXAMPLE_HIT, NO_OUTPUT, RowRunner, plain, row,
                             spill_line)

# A line of the run's log: its time in UTC, its level, its text.
LOG_LINE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (INFO|WARNING|ERROR|TRACE) (.*)$")
EARLIER_LOG = b"2026-01-01T00:00:00Z INFO an earlier run\n"
NO_MOMENTUM = "No momentum in hit at Ardonel::make_kl_digits"

# Planted links, and outputs that resolve into a stream or a device.
TURNED_OUTPUTS = [
]

# Manifests that must tell runs apart, and hand-edited manifests and run folders.
MANIFESTS_AND_RUN_FOLDERS = [
]

# Readers that take only what they can hold: compressed, duplicated, unbounded.
STRICT_READERS = [
]

# Datacards of a whole chain, and inputs no detector can give.
SHARED_DATACARDS_AND_SANITY = [
]

# The log a failed run leaves.


def _log_entries(test, text):
    entries = [LOG_LINE.match(line) for line in text.splitlines()]
    test.assertNotIn(None, entries, text)
    return [entry.groups() for entry in entries]


def _logged(test, path):
    """The entries that the run added to the log at path, after what it
    held before."""
    with open(path, "rb") as log:
        text = log.read()
    test.assertTrue(text.startswith(EARLIER_LOG), text[:200])
    return _log_entries(test, text[len(EARLIER_LOG):].decode("utf-8"))


def log_tells(status, messages, traced=False):
    """A check: the run's log {folder}/run.log holds its start, an ERROR
    line with each of messages in turn, each with the digitizer's stack
    trace right after it when traced (else none), and its end with status;
    no frame is a mangled name."""
    def check(test, result, paths):
        entries = _logged(test, os.path.join(paths["folder"], "run.log"))
        _check_entries(test, entries, status, messages, traced, paths)
    return check


def stderr_log_tells(status, messages, traced=False):
    """log_tells, of the log lines that -v wrote on standard error."""
    def check(test, result, paths):
        lines = [line for line in result.errors.splitlines() if LOG_LINE.match(line)]
        _check_entries(test, _log_entries(test, "\n".join(lines)), status, messages, traced,
                       paths)
    return check


def _check_entries(test, entries, status, messages, traced, paths):
    test.assertGreater(len(entries), len(messages) + 1, entries)
    test.assertEqual(entries[0][0], "INFO")
    test.assertTrue(entries[0][1].startswith("ardonel digitize started: digitize "), entries[0])
    test.assertEqual(entries[-1], ("INFO", "ardonel digitize ended with exit status %d" % status))
    errors = [position for position, (level, _) in enumerate(entries) if level == "ERROR"]
    test.assertEqual(len(errors), len(messages), entries)
    for position, message in zip(errors, messages):
        test.assertIn(message.format(**paths), entries[position][1])
        following = entries[position + 1:position + 3]
        if traced:
            test.assertEqual(len(following), 2, entries)
            test.assertEqual(following[0], ("TRACE", "Stack trace:"))
            test.assertIn("NEBU::Exception::Exception(", following[1][1])
        else:
            test.assertNotEqual(following[0][0], "TRACE")
    test.assertFalse([text for _, text in entries if "(_Z" in text], entries)


def file_kept(name, content):
    def check(test, result, paths):
        with open(os.path.join(paths["folder"], name), "rb") as kept:
            test.assertEqual(kept.read(), content)
    return check


def planted_log_link(test, command, environment, paths):
    """{root}/run.log is a symlink to the file {folder}/victim."""
    os.symlink(os.path.join(paths["folder"], "victim"), os.path.join(paths["root"], "run.log"))
    return plain(test, command, environment, paths)


def _without(member):
    hit = dict(EXAMPLE_HIT)
    del hit[member]
    return spill_line([hit])


FAILING = [_without("momentum"), b"not JSON"]
LOG = ["--log", "{folder}/run.log"]

LOGS = [
    row("a failed birth leaves its message in the log, after what the log held", None,
        DIGITIZE + ["--geometry", "{folder}/broken.json"] + LOG, 2,
        "the digitizer's birth failed: Geometry file '{folder}/broken.json' is not JSON",
        NO_OUTPUT, files={"broken.json": b"{", "run.log": EARLIER_LOG},
        check=log_tells(2, ["the digitizer's birth failed: Geometry file "
                            "'{folder}/broken.json' is not JSON"])),
    row("recorded failures in the log, each with its spill and its trace after it",
        FAILING, DIGITIZE + LOG, 3, NO_MOMENTUM, 2, files={"run.log": EARLIER_LOG},
        check=log_tells(3, ["spill 0: Ardonel: " + NO_MOMENTUM,
                            "spill 1: Ardonel: Failed to parse JSON text"],
                        traced=True)),
    row("the workers' failures in the log, in spill order, each with its trace",
        FAILING, DIGITIZE + LOG + ["--jobs", "3"], 3, NO_MOMENTUM, 2,
        files={"run.log": EARLIER_LOG},
        check=log_tells(3, ["spill 0: Ardonel: " + NO_MOMENTUM,
                            "spill 1: Ardonel: Failed to parse JSON text"],
                        traced=True)),
    row("-v writes the log on standard error", FAILING, DIGITIZE + ["-v"], 3,
        NO_MOMENTUM, 2,
        check=stderr_log_tells(3, ["spill 0: Ardonel: " + NO_MOMENTUM,
                                   "spill 1: Ardonel: Failed to parse JSON text"],
                               traced=True)),
    row("a log that is the input is refused before a byte is appended", FAILING,
        DIGITIZE + ["--log", "{input}"], 2, "log {input} is the same file as the input {input}",
        NO_OUTPUT, check=file_kept("spills.jsonl", b"\n".join(FAILING) + b"\n")),
    row("merge with a log that is a shard is refused before a byte is appended",
        FAILING, ["merge", "{input}", "-o", "{output}", "--log", "{input}"], 2,
        "log {input} is the same file as the shard {input}", NO_OUTPUT,
        check=file_kept("spills.jsonl", b"\n".join(FAILING) + b"\n")),
    row("a log name that is a planted symlink is not followed", None,
        DIGITIZE + ["--log", "{root}/run.log"], 2,
        "cannot write log {root}/run.log: Too many levels of symbolic links", NO_OUTPUT,
        files={"victim": b"another user's file\n"}, scenario=planted_log_link,
        check=file_kept("victim", b"another user's file\n")),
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
