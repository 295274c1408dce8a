"""The run's log of --log and -v: timestamped lines with a level, the start
with its command line, each recorded failure with its spill and the stack
trace after its message (demangled), the summary, a failed birth's message,
the end with its exit status; -q, -v and --log on every subcommand."""
from __future__ import absolute_import

import json
import re
import unittest

from ardonel_run.commands.digitize import EXAMPLE_SPILLS
from runcontrol_support import RunFolderTest, read_lines

LOG_LINE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (INFO|WARNING|ERROR|TRACE) (.*)$")
NO_MOMENTUM = "Ardonel: No momentum in hit at Ardonel::make_kl_digits"


def log_entries(text):
    """(level, text) of each line of a log; None for a line that is not a
    log line."""
    entries = []
    for line in text.splitlines():
        match = LOG_LINE.match(line)
        entries.append(match.groups() if match else None)
    return entries


def read_log(path):
    with open(path) as log:
        return log.read()


class RunLogTest(RunFolderTest):

    def write_input(self):
        """A good spill, a spill whose hit has no momentum, a line that is
        not JSON."""
        with open(EXAMPLE_SPILLS, "rb") as examples:
            good = examples.readline().rstrip(b"\n")
        spill = json.loads(good.decode("utf-8"))
        del spill["mc_events"][0]["kl_hits"][0]["momentum"]
        path = self.path("mixed.jsonl")
        with open(path, "wb") as stream:
            stream.write(b"\n".join([good, json.dumps(spill).encode("utf-8"),
                                     b"not JSON"]) + b"\n")
        return path

    def entries(self, path):
        entries = log_entries(read_log(path))
        self.assertNotIn(None, entries, read_log(path))
        return entries

    def test_recorded_failures_each_with_its_trace_after_its_message(self):
        mixed = self.write_input()
        for jobs in ("1", "3"):
            log = self.path("run%s.log" % jobs)
            self.ardonel("digitize", mixed, "-o", self.path("out.jsonl"), "--jobs", jobs,
                         "--log", log, status=3)
            entries = self.entries(log)
            self.assertEqual(entries[0], ("INFO", "ardonel digitize started: digitize %s -o %s "
                                          "--jobs %s --log %s"
                                          % (mixed, self.path("out.jsonl"), jobs, log)))
            self.assertEqual(entries[-1], ("INFO", "ardonel digitize ended with exit status 3"))
            errors = [(position, text) for position, (level, text) in enumerate(entries)
                      if level == "ERROR"]
            self.assertEqual([text.split(": ")[0] for _, text in errors], ["spill 1", "spill 2"])
            self.assertEqual(errors[0][1], "spill 1: " + NO_MOMENTUM)
            self.assertIn("Failed to parse JSON text", errors[1][1])
            for position, _ in errors:
                # The trace follows its message, its frames one per line.
                self.assertEqual(entries[position + 1], ("TRACE", "Stack trace:"))
                self.assertEqual(entries[position + 2][0], "TRACE")
                self.assertIn("NEBU::Exception::Exception(", entries[position + 2][1])
            self.assertNotIn("_ZN", read_log(log))
            self.assertEqual(len([text for level, text in entries
                                  if level == "INFO" and text.startswith("3 spills, ")]), 1)
            self.assertIn(("INFO", "2 spills with recorded errors, 2 distinct messages:"),
                          entries)

    def test_a_failed_birth_leaves_its_message_and_the_log_is_appended_to(self):
        broken = self.path("broken.json")
        with open(broken, "w") as geometry:
            geometry.write("{")
        log = self.path("run.log")
        with open(log, "w") as earlier:
            earlier.write("an earlier run\n")
        _, errors = self.ardonel("digitize", EXAMPLE_SPILLS, "-o", self.path("out.jsonl"),
                                 "--geometry", broken, "--log", log, status=2)
        lines = read_log(log).splitlines()
        self.assertEqual(lines[0], "an earlier run")
        entries = log_entries("\n".join(lines[1:]))
        self.assertEqual([level for level, _ in entries], ["INFO", "ERROR", "INFO"])
        message = "the digitizer's birth failed: Geometry file '%s' is not JSON" % broken
        self.assertTrue(entries[1][1].startswith(message), entries)
        self.assertIn("ardonel digitize: " + entries[1][1], errors)
        self.assertEqual(entries[2][1], "ardonel digitize ended with exit status 2")

    def test_verbose_writes_the_log_on_standard_error_and_beside_log(self):
        mixed = self.write_input()
        log = self.path("run.log")
        _, errors = self.ardonel("digitize", mixed, "-o", self.path("out.jsonl"), "-v",
                                 "--log", log, status=3)
        shown = [entry for entry in log_entries(errors) if entry]
        self.assertEqual(shown, self.entries(log))
        self.assertIn("ardonel digitize: spill 1: " + NO_MOMENTUM, errors.splitlines())


class LevelOptionsOnEverySubcommandTest(RunFolderTest):
    """-q, -v and --log with the same meaning on each subcommand."""

    def cases(self):
        """(arguments, exit status) of a short run of each subcommand."""
        spills = self.path("spills.jsonl")
        return [
            (["digitize", EXAMPLE_SPILLS, "-o", self.path("digits.jsonl")], 0),
            (["check"], 0),
            (["generate", "-o", spills, "--spills", "2"], 0),
            (["plot", self.path("missing.jsonl"), "-o", self.path("figure.png")], 2),
            (["merge", self.path("missing.jsonl"), "-o", self.path("merged.jsonl")], 2),
            (["status", self.folder], 2),
            (["submit", "--resume", self.path("no-run")], 2),
            (["verify", self.path("digits.jsonl")], 0),
            (["verify", spills], 2),
        ]

    def test_log_holds_start_and_end_of_each_subcommand(self):
        for index, (arguments, status) in enumerate(self.cases()):
            log = self.path("%d.%s.log" % (index, arguments[0]))
            self.ardonel(*(arguments + ["--log", log]), status=status)
            entries = log_entries(read_log(log))
            self.assertNotIn(None, entries, arguments)
            self.assertEqual(entries[0], ("INFO", "ardonel %s started: %s --log %s"
                                          % (arguments[0], " ".join(arguments), log)))
            self.assertEqual(entries[-1], ("INFO", "ardonel %s ended with exit status %d"
                                           % (arguments[0], status)))
            if status:
                self.assertEqual(entries[-2][0], "ERROR", arguments)

    def test_verbose_and_quiet(self):
        for arguments, status in self.cases():
            _, errors = self.ardonel(*(arguments + ["-v"]), status=status)
            entries = [entry for entry in log_entries(errors) if entry]
            self.assertEqual(entries[0][1].split(":")[0], "ardonel %s started" % arguments[0])
            self.assertEqual(entries[-1][1], "ardonel %s ended with exit status %d"
                             % (arguments[0], status))
            _, errors = self.ardonel(*(arguments + ["-q"]), status=status)
            # Only the error that ends the run, if any.
            self.assertEqual(len(errors.splitlines()), 1 if status else 0, (arguments, errors))
            self.ardonel(*(arguments + ["-q", "-v"]), status=2)

    def test_log_that_is_a_file_of_the_run_is_refused_and_left_alone(self):
        spills = self.path("spills.jsonl")
        self.ardonel("generate", "-o", spills, "--spills", "2", "-q")
        before = read_lines(spills)
        for arguments in (["digitize", spills, "-o", self.path("digits.jsonl")],
                          ["merge", spills, "-o", self.path("merged.jsonl")],
                          ["generate", "-o", self.path("other.jsonl")]):
            log = spills if arguments[0] != "generate" else self.path("other.jsonl")
            _, errors = self.ardonel(*(arguments + ["--log", log]), status=2)
            self.assertIn("log %s is the same file as the" % log, errors)
            self.assertEqual(len(errors.splitlines()), 1, errors)
            self.assertEqual(read_lines(spills), before)


if __name__ == "__main__":
    unittest.main()
