"""What a hostile folder, a hand-edited run or a careless user can do to a
run, one row each: the reproducer, the exit status, the message and the
files left, with the machinery of the bad-input rows. Grouped by what the
attack goes for."""
from __future__ import absolute_import

import collections
import gzip
import io
import json
import os
import pwd
import re
import stat
import subprocess
import sys
import unittest

from ardonel_run.batch.batch_run import BatchRun
from ardonel_run.commands.digitize import EXAMPLE_SPILLS
from ardonel_run.compat import to_bytes
from ardonel_run.input.compressed_files import standard_module
from ardonel_run.kl.datacards import SHIPPED_DATACARDS, SHIPPED_GEOMETRY, load_datacards
from ardonel_run.kl.spill_digitizer import SpillDigitizer
from ardonel_run.spill_seeds import DEFAULT_RUN_SEED
from runcontrol_support import ardonel_command, read_lines, run_identity_of
from test_bad_inputs import (DIGITIZE, EXAMPLE_HIT, NO_OUTPUT, QUIET, RowRunner, a_new_files_mode,
                             errors_of, output_bytes, part_written, plain, reference_output, row,
                             run_on_a_terminal, shipped_datacards_with, spill_line, start,
                             wait_for, wait_until)

lzma = standard_module("lzma")

# A line of the run's log: its time in UTC, its level, its text.
LOG_LINE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (INFO|WARNING|ERROR|TRACE) (.*)$")
EARLIER_LOG = b"2026-01-01T00:00:00Z INFO an earlier run\n"
NO_MOMENTUM = "No momentum in hit at Ardonel::make_kl_digits"

# What a planted link or file may point at, and runs of two users.

PRECIOUS = b"a file of the user's own, not to be lost"
OTHER_USER = "nobody"
# The file that a planted link or name points at: the user's, private.
PLANTED_TARGET = {"precious": ("private", PRECIOUS)}
DIGITS = ["digitize", "{input}", "-o", "{folder}/digits.jsonl", "--quiet"]


def other_user():
    """(uid, gid) of OTHER_USER, or None where there is no such user."""
    try:
        entry = pwd.getpwnam(OTHER_USER)
    except KeyError:
        return None
    return entry.pw_uid, entry.pw_gid


def chowned(names, then=plain):
    """Runs as then does, the row's files names given to OTHER_USER first,
    mode 0666: writable by the run, but not its user's."""
    def scenario(test, command, environment, paths):
        uid, gid = other_user()
        for name in names:
            path = os.path.join(paths["folder"], name)
            os.chown(path, uid, gid)
            os.chmod(path, 0o666)
        return then(test, command, environment, paths)
    return scenario


def interpreter_for(uid, gid):
    """An interpreter of this version that the user uid can start: this one,
    or the system's where this one lies in a folder closed to others."""
    candidates = [sys.executable, "/usr/bin/python%d.%d" % sys.version_info[:2]]
    for candidate in candidates:
        try:
            if subprocess.call([candidate, "-c", "pass"], preexec_fn=dropping_to(uid, gid)) == 0:
                return candidate
        except OSError:
            pass
    return None


def dropping_to(uid, gid):
    def drop():
        os.setgroups([])
        os.setgid(gid)
        os.setuid(uid)
    return drop


def as_other_user(kept_by_runner=None):
    """The run as OTHER_USER, in a folder and temporary folder of its own:
    its files are its own but for the names of kept_by_runner, which stay the
    files of the test's user (root), in the mode each is given."""
    kept = kept_by_runner or {}

    def scenario(test, command, environment, paths):
        uid, gid = other_user()
        interpreter = interpreter_for(uid, gid)
        if interpreter is None:
            raise unittest.SkipTest("no Python %d.%d that %s can start"
                                    % (sys.version_info[:2] + (OTHER_USER,)))
        for folder in (os.path.dirname(paths["root"]), paths["root"]):
            os.chmod(folder, 0o711)
        for folder in (paths["folder"], paths["tmp"]):
            os.chown(folder, uid, gid)
            for name in os.listdir(folder):
                path = os.path.join(folder, name)
                if name in kept:
                    os.chmod(path, kept[name])
                else:
                    os.lchown(path, uid, gid)
        process = start(test, [interpreter] + command[1:], environment, paths,
                        preexec_fn=dropping_to(uid, gid))
        return wait_for(process), errors_of(paths)
    return scenario


def left_as_it_was(link_name):
    """precious holds its bytes with its mode 0600, link_name is still the
    planted link or name, and no digits.jsonl appeared."""
    def check(test, result, paths):
        precious = os.path.join(paths["folder"], "precious")
        with open(precious, "rb") as stream:
            test.assertEqual(stream.read(), PRECIOUS)
        test.assertEqual(stat.S_IMODE(os.stat(precious).st_mode), 0o600)
        planted = os.path.join(paths["folder"], link_name)
        if os.path.islink(planted):
            test.assertEqual(os.readlink(planted), "precious")
        else:
            test.assertTrue(os.path.samefile(planted, precious))
        test.assertFalse(os.path.lexists(os.path.join(paths["folder"], "digits.jsonl")))
    return check


def others_file_left_as_it_was(name, mode):
    def check(test, result, paths):
        path = os.path.join(paths["folder"], name)
        with open(path, "rb") as stream:
            test.assertEqual(stream.read(), PRECIOUS)
        test.assertEqual(stat.S_IMODE(os.stat(path).st_mode), mode)
        test.assertNotEqual(os.stat(path).st_uid, os.stat(paths["folder"]).st_uid)
    return check


def written_on_standard_output_through(link, target):
    """The run's standard output holds the digits, and link is still a
    link to target, with nothing new beside it."""
    def check(test, result, paths):
        with open(paths["stdout"], "rb") as stream:
            test.assertEqual(stream.read(), reference_output(["digitize", paths["input"]]))
        still_a_link(link.format(**paths), target)(test, result, paths)
    return check


def still_a_link(link, target):
    def check(test, result, paths):
        test.assertEqual(os.readlink(link), target)
        folder, name = os.path.split(link)
        test.assertFalse(os.path.lexists(os.path.join(folder, "." + name + ".part")))
        test.assertFalse(os.path.lexists(link + ".manifest.json"))
    return check


def part_replaced_meanwhile(test, command, environment, paths):
    """While the run writes its output, its .part file is moved away and a
    link to precious put in its place, as another user could in a folder
    open to all; the moved file is removed once the run has ended."""
    process = start(test, command, environment, paths)
    wait_until(lambda: part_written(paths), "the output was written", process)
    part = os.path.join(paths["folder"], ".out.jsonl.part")
    moved = os.path.join(paths["folder"], "moved-away")
    os.rename(part, moved)
    os.symlink("precious", part)
    status = wait_for(process)
    os.remove(moved)
    return status, errors_of(paths)


def precious_kept_and_no_output(test, result, paths):
    precious = os.path.join(paths["folder"], "precious")
    with open(precious, "rb") as stream:
        test.assertEqual(stream.read(), PRECIOUS)
    test.assertEqual(stat.S_IMODE(os.stat(precious).st_mode), 0o600)
    test.assertFalse(os.path.lexists(paths["output"]))


def standard_output_on_a_terminal(test, command, environment, paths):
    """Standard output is a terminal; what it shows is kept in the file
    "shown" beside the row's folder."""
    status, shown = run_on_a_terminal(test, command, environment, paths, "stdout")
    with open(os.path.join(paths["root"], "shown"), "wb") as stream:
        stream.write(shown)
    return status, errors_of(paths)


def the_terminal_showed_the_digits(test, result, paths):
    with open(os.path.join(paths["root"], "shown"), "rb") as stream:
        shown = stream.read()
    # The terminal shows each line break as a carriage return and a break.
    test.assertEqual(shown.replace(b"\r\n", b"\n"),
                     reference_output(["digitize", paths["input"]]))


def part_refused(role, path, part, refusal):
    return "cannot write %s {folder}/%s: {folder}/%s %s" % (role, path, part, refusal)


LINK_REFUSED = "is a symbolic link"
NOT_OWNED = "is not a regular file owned by you"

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
                           2, [paths["input"]], SCHEDULER, None)
        run.make_folders()
        for shard in range(2):
            run_quietly(environment, ["digitize", paths["input"], "-o", run.shard_output(shard),
                                      "--shard", "%d/2" % shard, "--quiet"])
        run.record["identity"] = run_identity_of(run.shard_output(0))
        run.save()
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
    row("a link planted at the output's .part file", None, DIGITS, 2,
        part_refused("output", "digits.jsonl", ".digits.jsonl.part", LINK_REFUSED), NO_OUTPUT,
        files=dict(PLANTED_TARGET, **{".digits.jsonl.part": ("symlink", "precious")}),
        check=left_as_it_was(".digits.jsonl.part")),
    row("a link planted at the manifest's .part file", None, DIGITS, 2,
        part_refused("manifest", "digits.jsonl.manifest.json",
                     ".digits.jsonl.manifest.json.part", LINK_REFUSED), NO_OUTPUT,
        files=dict(PLANTED_TARGET, **{".digits.jsonl.manifest.json.part":
                                      ("symlink", "precious")}),
        check=left_as_it_was(".digits.jsonl.manifest.json.part")),
    row("a link planted at the summary's .part file", None,
        DIGITS + ["--summary-json", "{folder}/summary.json"], 2,
        part_refused("summary", "summary.json", ".summary.json.part", LINK_REFUSED), NO_OUTPUT,
        files=dict(PLANTED_TARGET, **{".summary.json.part": ("symlink", "precious")}),
        check=left_as_it_was(".summary.json.part")),
    row("a link planted at the .part file of generate's output", None,
        ["generate", "-o", "{folder}/generated.jsonl", "--spills", "2", "-q"], 2,
        part_refused("output", "generated.jsonl", ".generated.jsonl.part", LINK_REFUSED),
        NO_OUTPUT,
        files=dict(PLANTED_TARGET, **{".generated.jsonl.part": ("symlink", "precious")}),
        check=left_as_it_was(".generated.jsonl.part")),
    row("a dangling link planted at the output's .part file", None, DIGITS, 2,
        part_refused("output", "digits.jsonl", ".digits.jsonl.part", LINK_REFUSED), NO_OUTPUT,
        files={".digits.jsonl.part": ("symlink", "absent")},
        check=lambda test, result, paths: test.assertFalse(
            os.path.lexists(os.path.join(paths["folder"], "absent")))),
    row("a hard link to the user's file planted at the output's .part file", None, DIGITS, 2,
        part_refused("output", "digits.jsonl", ".digits.jsonl.part",
                     "is also the name of another file (a hard link)"), NO_OUTPUT,
        files={".digits.jsonl.part": ("private", PRECIOUS),
               "precious": ("link", ".digits.jsonl.part")},
        check=left_as_it_was(".digits.jsonl.part")),
    row("a FIFO planted at the output's .part file", None, DIGITS, 2,
        part_refused("output", "digits.jsonl", ".digits.jsonl.part", NOT_OWNED), NO_OUTPUT,
        files={".digits.jsonl.part": ("fifo",)}),
    row("a link planted at the log", None, QUIET + ["--log", "{folder}/run.log"], 2,
        "cannot write log {folder}/run.log: {folder}/run.log is a symbolic link", NO_OUTPUT,
        files=dict(PLANTED_TARGET, **{"run.log": ("symlink", "precious")}),
        check=left_as_it_was("run.log")),
    row("a link put at the .part file while the run writes it", None,
        ["digitize", "{long}", "-o", "{output}", "--quiet"], 1,
        "cannot write output {output}: {folder}/.out.jsonl.part was replaced while the run "
        "wrote it", NO_OUTPUT, files=PLANTED_TARGET, scenario=part_replaced_meanwhile,
        check=precious_kept_and_no_output),
    row("an output that is a link to /proc/self/fd/1", None, DIGITS, 0, None, NO_OUTPUT,
        files={"digits.jsonl": ("symlink", "/proc/self/fd/1")},
        check=written_on_standard_output_through("{folder}/digits.jsonl", "/proc/self/fd/1")),
    row("an output of /proc/self/fd/1 that is a terminal", None,
        ["digitize", "{input}", "-o", "/proc/self/fd/1", "--quiet"], 0, None, NO_OUTPUT,
        scenario=standard_output_on_a_terminal, check=the_terminal_showed_the_digits),
    row("an output of /dev/stdout", None, ["digitize", "{input}", "-o", "/dev/stdout", "--quiet"],
        0, None, NO_OUTPUT,
        check=written_on_standard_output_through("/dev/stdout", "/proc/self/fd/1")),
    row("an output of /dev/stdin, open for reading only", None,
        ["digitize", "{input}", "-o", "/dev/stdin", "--quiet"], 2,
        "cannot write output /dev/stdin: it is open for reading only", NO_OUTPUT,
        check=still_a_link("/dev/stdin", "/proc/self/fd/0")),
]

# Rows with files of two users, made as root; the run drops to OTHER_USER
# where its permissions are what the row is about.
TURNED_OUTPUTS_AS_ANOTHER_USER = [
    row("a .part file of another user's, writable by all", None, DIGITS, 2,
        part_refused("output", "digits.jsonl", ".digits.jsonl.part", NOT_OWNED), NO_OUTPUT,
        files={".digits.jsonl.part": PRECIOUS}, scenario=chowned([".digits.jsonl.part"]),
        check=others_file_left_as_it_was(".digits.jsonl.part", 0o666)),
    row("a link to the user's file planted at the .part file", None, DIGITS, 2,
        part_refused("output", "digits.jsonl", ".digits.jsonl.part", LINK_REFUSED), NO_OUTPUT,
        files=dict(PLANTED_TARGET, **{".digits.jsonl.part": ("symlink", "precious")}),
        scenario=as_other_user(), check=left_as_it_was(".digits.jsonl.part")),
    row("a .part file of another user's, writable by the run", None, DIGITS, 2,
        part_refused("output", "digits.jsonl", ".digits.jsonl.part", NOT_OWNED), NO_OUTPUT,
        files={".digits.jsonl.part": PRECIOUS},
        scenario=as_other_user(kept_by_runner={".digits.jsonl.part": 0o666}),
        check=others_file_left_as_it_was(".digits.jsonl.part", 0o666)),
    row("a .part file of another user's that the run cannot write", None, DIGITS, 2,
        part_refused("output", "digits.jsonl", ".digits.jsonl.part", NOT_OWNED), NO_OUTPUT,
        files={".digits.jsonl.part": PRECIOUS},
        scenario=as_other_user(kept_by_runner={".digits.jsonl.part": 0o644}),
        check=others_file_left_as_it_was(".digits.jsonl.part", 0o644)),
    row("the .part file of the user's own killed run is taken over", None, QUIET, 0, None, 10,
        files={".out.jsonl.part": ("private", b"half a line of a killed run")},
        scenario=as_other_user(), check=a_new_files_mode),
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
    row("datacards giving KLpmtGain twice", None,
        QUIET + ["--datacards", "{folder}/datacards.json"], 2,
        "datacards {folder}/datacards.json gives key KLpmtGain twice: at line 1 and at line 2",
        NO_OUTPUT, files={"datacards.json": b'{"KLpmtGain": 2000,\n "KLpmtGain": 4000}\n'}),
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
        "cannot write log {root}/run.log: {root}/run.log is a symbolic link", NO_OUTPUT,
        files={"victim": b"another user's file\n"}, scenario=planted_log_link,
        check=file_kept("victim", b"another user's file\n")),
]

# Scenarios and checks of the subcommands' manners.

def in_the_folder(test, command, environment, paths):
    """The run starts in the row's folder, where default outputs go."""
    return wait_for(start(test, command, environment, paths, cwd=paths["folder"])), \
        errors_of(paths)


def output_on_a_terminal(test, command, environment, paths):
    """Standard output is a terminal, which must be shown nothing."""
    status, shown = run_on_a_terminal(test, command, environment, paths, "stdout")
    test.assertEqual(shown, b"", "the terminal was shown the output")
    return status, errors_of(paths)


def usage_of(subcommand):
    """The run shows the usage of subcommand, then the error line, which is
    what the row's message is looked for in."""
    def scenario(test, command, environment, paths):
        status, errors = plain(test, command, environment, paths)
        test.assertTrue(errors.startswith("usage: ardonel %s " % subcommand), errors)
        return status, errors.splitlines()[-1] + "\n"
    return scenario


def shards_then_a_terminal(count):
    """The shards 0/count .. count-1/count of the example spills, made
    outside the row's folder; then the run, its standard output a terminal."""
    def scenario(test, command, environment, paths):
        for shard in range(count):
            subprocess.check_call(ardonel_command(
                ["digitize", paths["input"], "--shard", "%d/%d" % (shard, count), "--quiet",
                 "-o", os.path.join(paths["root"], "shard.%d.jsonl" % shard)]))
        return output_on_a_terminal(test, command, environment, paths)
    return scenario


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
    "sbatch", 'case "$*" in *--job-name=ardonel-*-merge*) echo "sbatch: error: Batch job submission failed: '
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
        None, 10, scenario=shards_then_a_terminal(2)),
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

    @unittest.skipUnless(os.geteuid() == 0 and other_user() is not None,
                         "making files of user %s and running as it needs root and the user"
                         % OTHER_USER)
    def test_turned_outputs_as_another_user(self):
        self.run_rows(TURNED_OUTPUTS_AS_ANOTHER_USER)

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
