"""What a hostile folder, a hand-edited run or a careless user can do to a
run, one row each: the reproducer, the exit status, the message and the
files left, with the machinery of the bad-input rows. Grouped by what the
attack goes for."""
from __future__ import absolute_import

import collections
import json
import os
import subprocess
import unittest

from ardonel_run.batch_run import BatchRun
from ardonel_run.datacards import SHIPPED_GEOMETRY
from runcontrol_support import ardonel_command
from test_bad_inputs import DIGITIZE, NO_OUTPUT, RowRunner, plain, row

SHARDS = 3
SHARD_FILES = ["{root}/shards/s.%d.jsonl" % shard for shard in range(SHARDS)]
MERGE = ["merge"] + SHARD_FILES + ["-o", "{output}"]
RUN_FOLDER = "{root}/run"
SCHEDULER = {"cpus_per_task": 1, "partition": None, "time": None, "account": None,
             "sbatch_options": []}


def run_quietly(environment, arguments, spills=None):
    """Runs the run control to make a row's fixtures; spills: the path of
    what it reads through a pipe on standard input."""
    data = b""
    if spills:
        with open(spills, "rb") as stream:
            data = stream.read()
    process = subprocess.Popen(ardonel_command(arguments), env=environment,
                               stdin=subprocess.PIPE)
    process.communicate(data)
    if process.returncode != 0:
        raise AssertionError("the fixture's run %s exited %d" % (arguments, process.returncode))


def shard_path(paths, shard):
    return SHARD_FILES[shard].format(**paths)


def digitize_shard(paths, environment, shard, options=(), spills=None, piped=False):
    """Shard shard/SHARDS of spills (the row's input by default) into the
    shards' folder, read from standard input when piped."""
    spills = spills or paths["input"]
    run_quietly(environment, ["digitize", "-" if piped else spills, "-o",
                              shard_path(paths, shard), "--shard", "%d/%d" % (shard, SHARDS),
                              "--quiet"] + list(options), spills if piped else None)


def made_shards(paths, environment, options=()):
    for shard in range(SHARDS):
        digitize_shard(paths, environment, shard, options)


def merged_after(prepare):
    """The run, once prepare(paths, environment) has made the shards in a
    folder beside the row's."""
    def scenario(test, command, environment, paths):
        os.mkdir(os.path.join(paths["root"], "shards"))
        prepare(paths, environment)
        return plain(test, command, environment, paths)
    return scenario


def other_spills(paths, environment):
    other = os.path.join(paths["root"], "other.jsonl")
    run_quietly(environment, ["generate", "-o", other, "--spills", "10", "--seed", "6"])
    return other


def piped_from_two_inputs(options):
    def prepare(paths, environment):
        other = other_spills(paths, environment)
        for shard in range(SHARDS):
            digitize_shard(paths, environment, shard, options,
                           other if shard == 1 else None, piped=True)
    return prepare


def file_changed_between_shards(key, name, contents):
    """Shards 0 and 2 made with the file at name (beside the shards) as
    datacards key holds contents[0], shard 1 once it holds contents[1]."""
    def prepare(paths, environment):
        path = os.path.join(paths["root"], name)
        for shard, content in ((0, contents[0]), (2, contents[0]), (1, contents[1])):
            with open(path, "wb") as stream:
                stream.write(content)
            digitize_shard(paths, environment, shard, ["--set", "%s=%s" % (key, path)])
    return prepare


def shipped_geometry():
    with open(SHIPPED_GEOMETRY, "rb") as stream:
        return stream.read()


def read_json(path):
    with open(path) as stream:
        return json.load(stream, object_pairs_hook=collections.OrderedDict)


def write_json(path, document):
    with open(path, "w") as stream:
        json.dump(document, stream, indent=2)


def shard_manifest_edited(change):
    """Every shard made, then change(manifest) done to shard 1's."""
    def prepare(paths, environment):
        made_shards(paths, environment)
        path = shard_path(paths, 1) + ".manifest.json"
        manifest = read_json(path)
        change(manifest)
        write_json(path, manifest)
    return prepare


def shard_manifest_replaced(replace):
    """Every shard made, then replace(path, text) puts something else at
    shard 1's manifest."""
    def prepare(paths, environment):
        made_shards(paths, environment)
        path = shard_path(paths, 1) + ".manifest.json"
        with open(path) as stream:
            text = stream.read()
        os.remove(path)
        replace(path, text)
    return prepare


def as_fifo(path, text):
    os.mkfifo(path)


def with_a_second(key):
    """The JSON text with the member key given a second time, its first
    value kept: what a hand edit that adds a line instead of changing one
    leaves."""
    def replace(path, text):
        line = [line for line in text.splitlines() if line.startswith('  "%s": ' % key)][0]
        with open(path, "w") as stream:
            stream.write(text.replace(line + "\n", line + "\n" + line + "\n", 1))
    return replace


def set_member(path, value):
    """A change that sets the member at the dotted path."""
    def change(document):
        names = path.split(".")
        inner = document
        for name in names[:-1]:
            inner = inner[name]
        inner[names[-1]] = value
    return change


def other_local_changes(manifest):
    manifest["version"] += "+changes.0123456789ab"


def older_format(manifest):
    manifest["manifest"] = 1
    manifest.pop("calibration", None)


def run_folder_after(*changes):
    """The run, once a run folder of two shards of the row's input, merged
    into a gzip output beside it, is made, and each change(run.json's path,
    its record) done."""
    def scenario(test, command, environment, paths):
        folder = RUN_FOLDER.format(**paths)
        run = BatchRun.new(folder, paths["input"], os.path.join(paths["root"],
                                                                  "digits.jsonl.gz"),
                           2, [paths["input"]], SCHEDULER)
        run.make_folders()
        run.save()
        for shard in range(2):
            run_quietly(environment, ["digitize", paths["input"], "-o", run.shard_output(shard),
                                      "--shard", "%d/2" % shard, "--quiet"])
        run_quietly(environment, ["merge", "-o", run.output] + run.shard_outputs())
        record = os.path.join(folder, "run.json")
        for change in changes:
            change(record, read_json(record))
        return plain(test, command, environment, paths)
    return scenario


def record_edited(change):
    def edit(path, record):
        change(record)
        write_json(path, record)
    return edit


def record_replaced(replace):
    def edit(path, record):
        with open(path) as stream:
            text = stream.read()
        os.remove(path)
        replace(path, text)
    return edit


def printed(*lines):
    """A check that standard output holds each of lines."""
    def check(test, result, paths):
        with open(paths["stdout"]) as stream:
            shown = stream.read().splitlines()
        for line in lines:
            test.assertIn(line.format(**paths), shown)
    return check

# Planted links, and outputs that resolve into a stream or a device.
TURNED_OUTPUTS = [
]

# Manifests that must tell runs apart, and hand-edited manifests and run folders.
MANIFESTS_AND_RUN_FOLDERS = [
    row("shards of two inputs through a pipe, cut by --count", None, MERGE, 2,
        "shards of an input read in part: {root}/shards/s.0.jsonl read only", NO_OUTPUT,
        scenario=merged_after(piped_from_two_inputs(["--count", "9"]))),
    row("shards of two inputs through a pipe, read whole", None, MERGE, 2,
        "shards of different inputs: {root}/shards/s.0.jsonl read -", NO_OUTPUT,
        scenario=merged_after(piped_from_two_inputs([]))),
    row("the calibration file edited between shards", None, MERGE, 2,
        "shards of different calibration files: {root}/shards/s.0.jsonl has", NO_OUTPUT,
        scenario=merged_after(file_changed_between_shards(
            "KLcalibrationFilename", "calibration.json",
            (b'{"channels": []}', b'{"channels": [ ]}')))),
    row("the geometry file edited between shards", None, MERGE, 2,
        "shards of different geometry files: {root}/shards/s.0.jsonl has", NO_OUTPUT,
        scenario=merged_after(file_changed_between_shards(
            "simulation_geometry_filename", "KL.json",
            (shipped_geometry(), shipped_geometry() + b"\n")))),
    row("shards of two local code changes", None, MERGE, 2,
        "shards of different versions: {root}/shards/s.0.jsonl has", NO_OUTPUT,
        scenario=merged_after(shard_manifest_edited(other_local_changes))),
    row("a summary that counts other spills than its output's lines", None, MERGE, 2,
        "in 3 lines, its summary counts 9 spills", NO_OUTPUT,
        scenario=merged_after(shard_manifest_edited(set_member("summary.spills", 9)))),
    row("a manifest of an older format", None, MERGE, 2,
        "manifest {root}/shards/s.1.jsonl.manifest.json is of format 1, from an older "
        "ardonel", NO_OUTPUT, scenario=merged_after(shard_manifest_edited(older_format))),
    row("a manifest that is a FIFO", None, MERGE, 2,
        "manifest {root}/shards/s.1.jsonl.manifest.json is not a regular file", NO_OUTPUT,
        scenario=merged_after(shard_manifest_replaced(as_fifo))),
    row("a manifest that gives a key twice", None, MERGE, 2,
        "manifest {root}/shards/s.1.jsonl.manifest.json gives key seed twice: at line",
        NO_OUTPUT, scenario=merged_after(shard_manifest_replaced(with_a_second("seed")))),
    row("a manifest whose output is a list", None, MERGE, 2,
        "manifest {root}/shards/s.1.jsonl.manifest.json: output must be an object, not []",
        NO_OUTPUT, scenario=merged_after(shard_manifest_edited(set_member("output", [])))),
    row("a manifest of 10^9 shards", None, MERGE, 2,
        "shard.count must be an integer from 1 to 100000, not 1000000000", NO_OUTPUT,
        scenario=merged_after(shard_manifest_edited(set_member("shard.count", 10 ** 9)))),
    row("the status of a run merged into a gzip file", None, ["status", RUN_FOLDER], 0, None,
        NO_OUTPUT, scenario=run_folder_after(),
        check=printed("merge    done: 10 lines", "complete: {root}/digits.jsonl.gz")),
    row("the resume of a run merged into a gzip file", None,
        ["submit", "--resume", RUN_FOLDER], 0, None, NO_OUTPUT, scenario=run_folder_after(),
        check=printed("ardonel submit: nothing to resume: {root}/digits.jsonl.gz is complete")),
    row("a run.json of 10^9 shards", None, ["status", RUN_FOLDER], 2,
        "run record {root}/run/run.json: shards must be an integer from 1 to 100000, not "
        "1000000000", NO_OUTPUT,
        scenario=run_folder_after(record_edited(set_member("shards", 10 ** 9)))),
    row("a run.json whose submissions are an object", None, ["status", RUN_FOLDER], 2,
        "run record {root}/run/run.json: submissions must be a list, not {{}}", NO_OUTPUT,
        scenario=run_folder_after(record_edited(set_member("submissions", {})))),
    row("a run.json without its output", None, ["submit", "--resume", RUN_FOLDER], 2,
        "run record {root}/run/run.json lacks output", NO_OUTPUT,
        scenario=run_folder_after(record_edited(lambda record: record.pop("output")))),
    row("a run.json that gives a key twice", None, ["status", RUN_FOLDER], 2,
        "run record {root}/run/run.json gives key shards twice: at line", NO_OUTPUT,
        scenario=run_folder_after(record_replaced(with_a_second("shards")))),
    row("a run.json that is a FIFO", None, ["status", RUN_FOLDER], 2,
        "run record {root}/run/run.json is not a regular file", NO_OUTPUT,
        scenario=run_folder_after(record_replaced(as_fifo))),
    row("a submit of 10^9 shards", None,
        ["submit", "--slurm", "{input}", "--shards", "1000000000", "-o", "{output}"], 2,
        "--shards needs 100000 at most, not 1000000000", NO_OUTPUT),
    row("a shard of 10^9", None, DIGITIZE + ["--shard", "0/1000000000"], 2,
        "--shard K/N needs N of 100000 at most, not 1000000000", NO_OUTPUT),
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
