"""What a hostile folder, a hand-edited run or a careless user can do to a
run, one row each: the reproducer, the exit status, the message and the
files left, with the machinery of the bad-input rows. Grouped by what the
attack goes for."""
from __future__ import absolute_import

import os
import pty
import stat
import subprocess
import threading
import unittest

from runcontrol_support import ardonel_command, read_lines, read_terminal
from test_bad_inputs import (NO_OUTPUT, RUN_SECONDS, RowRunner, errors_of, plain, row, start,
                             wait_for)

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
LOGS = [
]

# Scenarios and checks of the subcommands' manners.

def in_the_folder(test, command, environment, paths):
    """The run starts in the row's folder, where default outputs go."""
    return wait_for(start(test, command, environment, paths, cwd=paths["folder"])), \
        errors_of(paths)


def output_on_a_terminal(test, command, environment, paths):
    """Standard output is a terminal, which must be shown nothing."""
    terminal, run_side = pty.openpty()
    shown = []
    reader = threading.Thread(target=read_terminal, args=(terminal, shown))
    reader.start()
    try:
        process = start(test, command, environment, paths, stdout=run_side)
    finally:
        os.close(run_side)
    status = wait_for(process)
    reader.join(RUN_SECONDS)
    os.close(terminal)
    test.assertEqual(b"".join(shown), b"", "the terminal was shown the output")
    return status, errors_of(paths)


def spills_on_standard_input(test, command, environment, paths):
    with open(paths["input"], "rb") as spills:
        return wait_for(start(test, command, environment, paths, stdin=spills)), \
            errors_of(paths)


def usage_of(subcommand):
    """The run shows the usage of subcommand, then the error line, which is
    what the row's message is looked for in."""
    def scenario(test, command, environment, paths):
        status, errors = plain(test, command, environment, paths)
        test.assertTrue(errors.startswith("usage: ardonel %s " % subcommand), errors)
        return status, errors.splitlines()[-1] + "\n"
    return scenario


def made_shards(count):
    """The shards 0/count .. count-1/count of the example spills, made
    outside the row's folder; then the run, its standard output a terminal."""
    def scenario(test, command, environment, paths):
        for shard in range(count):
            subprocess.check_call(ardonel_command(
                ["digitize", paths["input"], "--shard", "%d/%d" % (shard, count), "--quiet",
                 "-o", os.path.join(paths["root"], "shard.%d.jsonl" % shard)]))
        return output_on_a_terminal(test, command, environment, paths)
    return scenario


def file_kept(name, content):
    def check(test, result, paths):
        with open(os.path.join(paths["folder"], name), "rb") as stream:
            test.assertEqual(stream.read(), content)
    return check


def spills_written(count):
    def check(test, result, paths):
        test.assertEqual(len(read_lines(os.path.join(paths["folder"], "old.jsonl"))), count)
    return check


# Slurm's commands as a site without a working Slurm answers them, each
# recording how it was called in COMMAND.calls beside it.
def slurm_command(name, answer):
    return name, ('#!/bin/sh\necho "$@" >> "$0.calls"\n' + answer).encode("ascii")


SINFO_DOWN = slurm_command("sinfo", 'echo "sinfo: error: Unable to contact slurm controller '
                                    '(connect failure)" >&2\nexit 1\n')
SINFO_UP = slurm_command("sinfo", 'echo "debug*"\n')
SBATCH_REFUSING = slurm_command("sbatch", 'echo "sbatch: error: Batch job submission failed: '
                                          'Invalid partition name specified" >&2\nexit 1\n')
SBATCH_TAKING_SHARDS_ONLY = slurm_command(
    "sbatch", 'case "$*" in *ardonel-merge*) echo "sbatch: error: Batch job submission failed: '
              'Job dependency problem" >&2; exit 1;; esac\necho 41\n')
SBATCH_TAKING = slurm_command("sbatch", "echo 41\n")
SCANCEL = slurm_command("scancel", "")


def command_folder(paths):
    return os.path.join(paths["root"], "bin")


def put_commands(paths, commands):
    folder = command_folder(paths)
    if not os.path.isdir(folder):
        os.mkdir(folder)
    for name, script in commands:
        path = os.path.join(folder, name)
        with open(path, "wb") as stream:
            stream.write(script)
        os.chmod(path, stat.S_IRWXU)


def calls_of(paths, name):
    path = os.path.join(command_folder(paths), name + ".calls")
    return read_lines(path) if os.path.exists(path) else []


def with_commands(*commands):
    """The run finds commands first on its PATH."""
    def scenario(test, command, environment, paths):
        put_commands(paths, commands)
        environment = dict(environment,
                           PATH=command_folder(paths) + os.pathsep + environment["PATH"])
        return plain(test, command, environment, paths)
    return scenario


SUBMIT = ["submit", "--slurm", "{input}", "--shards", "2", "-o", "{output}"]


def never_called(name):
    def check(test, result, paths):
        test.assertEqual(calls_of(paths, name), [])
    return check


def cancelled_then_a_retry_submits(cancelled):
    """The jobs cancelled are those given; the same submit then goes
    through once sbatch takes every job."""
    def check(test, result, paths):
        test.assertEqual(calls_of(paths, "scancel"), cancelled)
        put_commands(paths, [SBATCH_TAKING])
        process = subprocess.Popen(
            ardonel_command([option.format(**paths) for option in SUBMIT]),
            env=dict(os.environ, PATH=command_folder(paths) + os.pathsep + os.environ["PATH"]),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        output, errors = process.communicate()
        test.assertEqual(process.returncode, 0, errors)
        test.assertIn(b"submitted the merge as job 41", output)
        test.assertTrue(os.path.exists(os.path.join(paths["output"] + ".run", "run.json")))
    return check


DIGITIZE = ["digitize", "{input}", "-o", "{output}"]
ALL_MEMBERS = "the spills have daq_event_type, mc_events, recon_events, run_number, spill_number"
UNKNOWN_OPTIONS = [("digitize", ["digitize", "--bogus"]),
                   ("check", ["check", "--bogus"]),
                   ("merge", ["merge", "{input}", "--bogus"]),
                   ("generate", ["generate", "-o", "{output}", "--bogus"]),
                   ("plot", ["plot", "{input}", "--bogus"]),
                   ("submit", SUBMIT + ["--bogus"]),
                   ("status", ["status", "{folder}", "--bogus"])]

# One manner for every subcommand.
SUBCOMMAND_MANNERS = [
    row("merge without -o on a terminal", None, ["merge", "{input}"], 2,
        "standard output is a terminal, which gets no JSON: give -o FILE for the merged file, "
        "or redirect standard output (-o - writes it here)", NO_OUTPUT,
        scenario=output_on_a_terminal),
    row("merge with -o on a terminal", None,
        ["merge", "{root}/shard.0.jsonl", "{root}/shard.1.jsonl", "-o", "{output}"], 0,
        None, 10, scenario=made_shards(2)),
    row("plot's default figure is there", None, ["plot", "{input}"], 2,
        "figure spills.png exists and is not replaced: give -o spills.png or --force to "
        "replace it, or -o FILE for another file", NO_OUTPUT,
        files={"spills.png": b"an earlier figure"}, scenario=in_the_folder,
        check=file_kept("spills.png", b"an earlier figure")),
    row("generate over a file it names", None,
        ["generate", "-o", "{folder}/old.jsonl", "--spills", "3"], 0,
        "ardonel generate: replaced the earlier {folder}/old.jsonl", NO_OUTPUT,
        files={"old.jsonl": b"earlier spills\n"}, check=spills_written(3)),
    row("a misspelt --drop member", None, DIGITIZE + ["--drop", "mc_evnts"], 2,
        "--drop mc_evnts: no spill has this member; " + ALL_MEMBERS, NO_OUTPUT),
    row("a misspelt --keep member with four workers", None,
        DIGITIZE + ["--keep", "recon_events,recon_event", "--jobs", "4"], 2,
        "--keep recon_event: no spill has this member; " + ALL_MEMBERS, NO_OUTPUT),
    row("a misspelt --drop member on standard output", None,
        ["digitize", "{input}", "--drop", "mc_evnts,spill_numbr"], 2,
        "--drop mc_evnts,spill_numbr: no spill has these members; " + ALL_MEMBERS, NO_OUTPUT),
    row("--drop errors of a run without one", None, DIGITIZE + ["--drop", "errors", "-q"], 0,
        None, 10),
    row("--first past the end", None, DIGITIZE + ["--first", "12"], 2,
        "--first 12 is past the end of the input, which holds 10 spills", NO_OUTPUT),
    row("--first at the end with four workers", None, DIGITIZE + ["--first", "10", "--jobs", "4"],
        2, "--first 10 is past the end of the input, which holds 10 spills", NO_OUTPUT),
    row("--first past the end of standard input", None,
        ["digitize", "-", "-o", "{output}", "--first", "11"], 2,
        "--first 11 is past the end of the input, which holds 10 spills", NO_OUTPUT,
        scenario=spills_on_standard_input),
    row("--first at the last spill", None, DIGITIZE + ["--first", "9", "-q"], 0, None, 1),
] + [row("an unknown option of %s" % name, None, options, 2,
         "ardonel %s: error: unrecognized arguments: --bogus" % name, NO_OUTPUT,
         scenario=usage_of(name)) for name, options in UNKNOWN_OPTIONS] + [
    row("submit where Slurm does not answer", None, SUBMIT, 2,
        "Slurm does not answer: sinfo: error: Unable to contact slurm controller (connect "
        "failure); nothing was submitted or written", NO_OUTPUT,
        scenario=with_commands(SINFO_DOWN, SBATCH_TAKING), check=never_called("sbatch")),
    row("submit with --first past the end", None, SUBMIT + ["--first", "10"], 2,
        "--first 10 is past the end of the input, which holds 10 spills", NO_OUTPUT,
        scenario=with_commands(SINFO_UP, SBATCH_TAKING), check=never_called("sbatch")),
    row("submit with sbatch refusing the shards", None, SUBMIT, 1,
        "sbatch refused the shards' job array: sbatch: error: Batch job submission failed: "
        "Invalid partition name specified; nothing was submitted, and {output}.run is removed",
        NO_OUTPUT, scenario=with_commands(SINFO_UP, SBATCH_REFUSING, SCANCEL),
        check=cancelled_then_a_retry_submits([])),
    row("submit with sbatch refusing the merge", None, SUBMIT, 1,
        "sbatch refused the merge job: sbatch: error: Batch job submission failed: Job "
        "dependency problem; job 41 cancelled, and {output}.run is removed", NO_OUTPUT,
        scenario=with_commands(SINFO_UP, SBATCH_TAKING_SHARDS_ONLY, SCANCEL),
        check=cancelled_then_a_retry_submits([b"41"])),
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
