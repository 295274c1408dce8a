"""Batch runs without a batch system: submit writes job scripts that, run by
hand as Slurm would run them, give the bytes of one run; sbatch, squeue and
scancel stand-ins record what submit and resume ask of them; status reads
the run folder's manifests."""
from __future__ import absolute_import

import hashlib
import io
import json
import os
import shutil
import stat
import subprocess
import sys

from ardonel_run.batch.batch_run import BatchRun, manifest_path
from ardonel_run.batch.output_check import OutputCheck
from ardonel_run.batch.run_identity import run_identity
from ardonel_run.batch.run_status import (DONE, FAILED, MISSING, PENDING, RUNNING, RunStatus,
                                          job_state)
from ardonel_run.output.output_verification import OutputVerification
from ardonel_run.version import program_version
from ardonel_run.kl.datacards import SHIPPED_GEOMETRY
from runcontrol_support import RunFolderTest, ardonel_command, documents, read_lines
from test_digitize import NO_MOMENTUM_SPILL

FIRST_JOB = 101
# Stand-ins for Slurm's commands: each call is logged as a JSON line; sbatch
# answers with the next job id; squeue prints the states file; sinfo answers.
STAND_IN = """#!%(python)s
import json, os, sys
folder = os.environ["STAND_IN_SLURM"]
name = os.path.basename(sys.argv[0])
with open(os.path.join(folder, "calls.jsonl"), "a") as log:
    log.write(json.dumps([name] + sys.argv[1:]) + "\\n")
if name == "sbatch":
    counter = os.path.join(folder, "next-job")
    job = int(open(counter).read()) if os.path.exists(counter) else %(first)d
    open(counter, "w").write(str(job + 1))
    print(job)
elif name == "squeue":
    # As Slurm's: nothing but an error when one job asked for is unknown.
    states = os.path.join(folder, "states")
    lines = open(states).read().split() if os.path.exists(states) else []
    known = dict((line.split("|")[0].split("_")[0], True) for line in lines)
    asked = [a for a in sys.argv if a.startswith("--jobs=")][0][len("--jobs="):].split(",")
    if not all(job in known for job in asked):
        sys.stderr.write("slurm_load_jobs error: Invalid job id specified\\n")
        sys.exit(1)
    sys.stdout.write("".join(line + "\\n" for line in lines
                             if line.split("|")[0].split("_")[0] in asked))
elif name == "sinfo" and "--format=%%c" in sys.argv:
    cpus = os.path.join(folder, "node-cpus")
    print(open(cpus).read() if os.path.exists(cpus) else "")
elif name == "scontrol":
    limit = os.path.join(folder, "max-array-size")
    print("MaxArraySize            = " + (open(limit).read() if os.path.exists(limit)
                                          else "1001"))
elif name == "sacct":
    sys.stderr.write("Slurm accounting storage is disabled\\n")
    sys.exit(1)
"""
# A geometry file name that a shell would take apart.
AWKWARD_NAME = "cells $(touch injected) 'quoted' \"double\"; `true`.json"


def write_manifest(run, output, lines, exit_status=0, of_shard=0, **changed):
    """The manifest that shard of_shard (None: the merge) of run writes for output,
    its output member from the file as it is now, members changed."""
    identity = run.identity
    data = b""
    if os.path.exists(output):
        with io.open(output, "rb") as stream:
            data = stream.read()
    manifest = {"manifest": 2, "version": identity["version"], "seed": identity["seed"],
                "range": identity["range"], "datacards": identity["datacards"],
                "input": dict(identity["input"], path=run.input, whole=True),
                "shard": {"index": of_shard or 0,
                          "count": 1 if of_shard is None else run.shard_count},
                "output": {"path": output, "lines": lines, "size": len(data),
                           "sha256": hashlib.sha256(data).hexdigest()},
                "exit_status": exit_status}
    if of_shard is None:
        manifest["shards"] = [{}] * run.shard_count
    manifest.update(changed)
    with io.open(manifest_path(output), "wb") as stream:
        stream.write(json.dumps(manifest).encode("utf-8"))


def json_file(path):
    with io.open(path, encoding="utf-8") as stream:
        return json.load(stream)


def write_lines(path, count):
    with io.open(path, "wb") as stream:
        stream.write(b"".join(b'{"spill": %d}\n' % index for index in range(count)))


class StandInSlurmTest(RunFolderTest):
    """A test whose PATH finds the stand-ins before any real Slurm."""

    def setUp(self):
        RunFolderTest.setUp(self)
        self.slurm = self.path("slurm")
        os.mkdir(self.slurm)
        for name in ("sbatch", "squeue", "sacct", "scancel", "sinfo", "scontrol"):
            path = os.path.join(self.slurm, name)
            with open(path, "w") as stream:
                stream.write(STAND_IN % {"python": sys.executable, "first": FIRST_JOB})
            os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
        self.environment = dict(os.environ, STAND_IN_SLURM=self.slurm,
                                PATH=self.slurm + os.pathsep + os.environ["PATH"])

    def run_control(self, *arguments, **keywords):
        """(standard output, standard error) of the run control with the
        stand-ins; fails unless it exits with status (0 by default)."""
        expected = keywords.pop("status", 0)
        process = subprocess.Popen(ardonel_command(arguments), stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=self.environment,
                                   cwd=self.folder)
        output, errors = process.communicate()
        output, errors = output.decode("utf-8"), errors.decode("utf-8")
        self.assertEqual(process.returncode, expected, output + errors)
        return output, errors

    def calls(self, name=None):
        path = os.path.join(self.slurm, "calls.jsonl")
        if not os.path.exists(path):
            return []
        with io.open(path, encoding="utf-8") as stream:
            calls = [json.loads(line) for line in stream]
        return [call for call in calls if name is None or call[0] == name]

    def set_states(self, states):
        with open(os.path.join(self.slurm, "states"), "w") as stream:
            stream.write("".join("%s|%s\n" % pair for pair in sorted(states.items())))

    def run_task(self, run_folder, script, shard=None, offset=None):
        """Runs a job script as Slurm runs it, as task shard - offset of an
        array submitted with offset; returns its exit status."""
        environment = dict(os.environ)
        if shard is not None:
            environment["SLURM_ARRAY_TASK_ID"] = str(shard - (offset or 0))
        arguments = [] if offset is None else [str(offset)]
        with open(os.path.join(self.folder, "task.log"), "ab") as log:
            return subprocess.call(["bash", os.path.join(run_folder, script)] + arguments,
                                   stdout=log, stderr=log, env=environment, cwd=self.folder)

    def set_max_array_size(self, limit):
        with open(os.path.join(self.slurm, "max-array-size"), "w") as stream:
            stream.write(str(limit))


class SubmitTest(StandInSlurmTest):

    def awkward_geometry(self):
        folder = self.path("a folder; with $HOME")
        os.mkdir(folder)
        path = os.path.join(folder, AWKWARD_NAME)
        shutil.copyfile(SHIPPED_GEOMETRY, path)
        return path

    def test_the_job_scripts_run_as_tasks_give_the_bytes_of_one_run(self):
        spills = self.generate(spills=11)
        geometry = self.awkward_geometry()
        options = ["--geometry", geometry, "--set", "KLpmtGain=2500", "--seed", "9",
                   "--drop", "mc_events"]
        output, _ = self.run_control("submit", "--slurm", spills, "--shards", "3", "-o",
                                     "merged.jsonl", "--cpus-per-task", "2", "--partition",
                                     "short", "--time", "10", "--account", "kl",
                                     "--sbatch-option=--mem=1G", *options)
        run_folder = self.path("merged.jsonl.run")
        self.assertIn("job array %d" % FIRST_JOB, output)
        self.assertIn("merge as job %d" % (FIRST_JOB + 1), output)
        self.assertIn("merged output: %s" % self.path("merged.jsonl"), output)
        array, merge = self.calls("sbatch")
        for expected in ("--array=0-2", "--cpus-per-task=2", "--partition=short", "--time=10",
                         "--account=kl", "--mem=1G", "--parsable", "--chdir=" + self.folder):
            self.assertIn(expected, array)
        self.assertEqual(array[-2:], [os.path.join(run_folder, "shard.sh"), "0"])
        self.assertIn("--dependency=afterok:%d" % FIRST_JOB, merge)
        self.assertIn("--kill-on-invalid-dep=yes", merge)
        self.assertEqual(merge[-1], os.path.join(run_folder, "merge.sh"))
        for shard in range(3):
            self.assertEqual(self.run_task(run_folder, "shard.sh", shard), 0)
        self.assertEqual(self.run_task(run_folder, "merge.sh"), 0)
        single = self.digitize(spills, "single.jsonl", *options)
        self.assertEqual(read_lines(self.path("merged.jsonl")), read_lines(single))
        # Each task hashed its part of the input's lines, the merge names the whole.
        if hasattr(os, "pread"):
            self.assertEqual([json_file(manifest_path(path))["input"]["part"]["index"]
                              for path in BatchRun.load(run_folder).shard_outputs()], [0, 1, 2])
        self.assertEqual(json_file(manifest_path(self.path("merged.jsonl")))["input"],
                         json_file(manifest_path(single))["input"])
        self.assertEqual(sorted(name for name in os.listdir(run_folder) if name.endswith("l")),
                         ["shard.000.jsonl", "shard.001.jsonl", "shard.002.jsonl"])
        self.assertFalse(os.path.exists(self.path("injected")))

    def test_a_task_whose_part_of_the_input_changed_since_the_submit_fails(self):
        spills = self.generate(spills=6)
        self.run_control("submit", "--slurm", spills, "--shards", "2", "-o", "out.jsonl")
        run_folder = self.path("out.jsonl.run")
        lines = read_lines(spills)
        # Line 3 changed at the same size: shard 1's part, not shard 0's.
        lines[3] = lines[3].replace(b"1", b"2", 1)
        with open(spills, "wb") as stream:
            stream.write(b"\n".join(lines) + b"\n")
        statuses = [self.run_task(run_folder, "shard.sh", shard) for shard in (0, 1)]
        with open(self.path("task.log"), "rb") as log:
            said = log.read().decode("utf-8")
        if not hasattr(os, "pread"):
            # Hashed whole: the merge refuses shards of an input that changed between them.
            return
        self.assertEqual(statuses, [0, 1], said)
        self.assertIn("its lines 1 modulo 2 have SHA-256", said)
        self.assertFalse(os.path.exists(os.path.join(run_folder, "shard.001.jsonl")))

    def test_a_task_whose_spills_carry_recorded_errors_ends_well(self):
        good = read_lines(self.generate(spills=3))
        with open(self.path("mixed.jsonl"), "wb") as stream:
            stream.write(b"\n".join([good[0], json.dumps(NO_MOMENTUM_SPILL).encode(), good[1],
                                     b"not JSON", good[2]]) + b"\n")
        self.run_control("submit", "--slurm", "mixed.jsonl", "--shards", "2", "-o", "out.jsonl")
        run_folder = self.path("out.jsonl.run")
        self.assertEqual([self.run_task(run_folder, "shard.sh", shard) for shard in (0, 1)],
                         [0, 0])
        self.assertEqual(self.run_task(run_folder, "merge.sh"), 0)
        single = self.digitize(self.path("mixed.jsonl"), "single.jsonl", status=3)
        self.assertEqual(read_lines(self.path("out.jsonl")), read_lines(single))
        status = RunStatus(BatchRun.load(run_folder), {})
        self.assertEqual([state for state, _ in status.shards], [DONE, DONE])
        self.assertIn("recorded errors", status.shards[1][1])

    def test_recorded_errors_ok_exits_0_with_the_same_output(self):
        with open(self.path("bad.jsonl"), "wb") as stream:
            stream.write(json.dumps(NO_MOMENTUM_SPILL).encode() + b"\n")
        plain = read_lines(self.digitize(self.path("bad.jsonl"), "plain.jsonl", status=3))
        ok = read_lines(self.digitize(self.path("bad.jsonl"), "ok.jsonl",
                                      "--recorded-errors-ok"))
        self.assertEqual(ok, plain)
        with open(manifest_path(self.path("ok.jsonl")), "rb") as stream:
            self.assertEqual(json.loads(stream.read().decode("utf-8"))["exit_status"], 3)

    def test_strict_reaches_the_tasks(self):
        spills = documents(self.generate(spills=2))
        spills[1]["mc_events"][0]["kl_hits"][0]["position"]["x"] = 1700.0
        with open(self.path("beyond.jsonl"), "w") as stream:
            stream.write("".join(json.dumps(spill) + "\n" for spill in spills))
        for strict, status in (([], 0), (["--strict"], 2)):
            output = "strict.jsonl" if strict else "plain.jsonl"
            self.run_control("submit", "--slurm", "beyond.jsonl", "--shards", "1", "-o", output,
                             *strict)
            self.assertEqual(self.run_task(self.path(output + ".run"), "shard.sh", 0), status,
                             strict)

    def test_reconstruct_reaches_the_tasks(self):
        spills = self.generate(spills=5)
        self.run_control("submit", "--slurm", spills, "--shards", "2", "-o", "cells.jsonl",
                         "--reconstruct")
        run_folder = self.path("cells.jsonl.run")
        self.assertEqual([self.run_task(run_folder, "shard.sh", shard) for shard in (0, 1)],
                         [0, 0])
        self.assertEqual(self.run_task(run_folder, "merge.sh"), 0)
        single = self.digitize(spills, "single.jsonl", "--reconstruct")
        self.assertEqual(read_lines(self.path("cells.jsonl")), read_lines(single))
        self.assertIn(b'"kl_cells"', read_lines(single)[0])

    def test_refusals_come_before_anything_is_submitted(self):
        spills = self.generate(spills=2)
        os.makedirs(self.path("taken.run"))
        with open(self.path("taken.run/run.json"), "w") as stream:
            stream.write('{"run": 2}')
        with open(self.path("there.jsonl"), "w") as stream:
            stream.write("another run's\n")
        cases = [
            (["--shards", "2", "-o", "o.jsonl", spills], "submit needs the batch system"),
            (["--slurm", "--shards", "0", "-o", "o.jsonl", spills], "--shards needs 1 or more"),
            (["--slurm", "--shards", "2", "-o", "o.jsonl", "-"], "input - is not a file"),
            (["--slurm", "--shards", "2", "-o", "o.jsonl", "absent.jsonl"],
             "input absent.jsonl is not a file"),
            (["--slurm", "--shards", "2", "-o", "o.jsonl", spills, "--set", "KLquantumEff=-1"],
             "KLquantumEff is -1"),
            (["--slurm", "--shards", "2", "-o", "o.jsonl", spills, "--set", "TOF_cut=1",
              "--strict"], "unknown datacards key TOF_cut: not read by the KL digitizer"),
            (["--slurm", "--shards", "2", "-o", "o.jsonl", spills, "--set", "KLquantumEff=2",
              "--strict"], "1 efficiency above 1: KLquantumEff 2"),
            (["--slurm", "--shards", "2", "-o", "o.jsonl", spills,
              "--set", "KLcalibrationFilename=/dev/zero"],
             "calibration file /dev/zero is not a regular file"),
            (["--slurm", "--shards", "2", "-o", "o.jsonl", spills, "--cpus-per-task", "0"],
             "--cpus-per-task needs 1 or more"),
            (["--slurm", "--shards", "2", "-o", "taken", spills], "already holds a run"),
            (["--slurm", "--shards", "2", "-o", "there.jsonl", spills],
             "output there.jsonl already holds a file, which this run would replace: move it "
             "away, or give --force to replace it"),
            (["--slurm", "--shards", "2", "-o", "o.jsonl", spills, "--max-failed-fraction",
              "1.5"], "--max-failed-fraction needs a number from 0 to 1, not 1.5"),
            (["--slurm", "--shards", "2", "-o", "o.jsonl", spills, "--retries", "101"],
             "--retries needs 0 to 100, not 101"),
            (["--slurm", "--shards", "2", "-o", "o.jsonl", spills, "--rebuild-all"],
             "--rebuild-all is for --resume RUN_FOLDER"),
            (["--slurm", "--shards", "2", spills], "submit needs INPUT, -o OUTPUT"),
            (["--slurm", "--resume", self.folder], "is not a run folder"),
            (["--resume", self.folder, "--shards", "3", spills],
             "give it no INPUT, --shards"),
            (["--resume", self.folder, "--strict"], "give it no --strict"),
        ]
        for arguments, message in cases:
            _, errors = self.run_control("submit", *arguments, status=2)
            self.assertIn(message, errors, arguments)
        self.assertEqual(self.calls("sbatch"), [])
        self.assertFalse(os.path.exists(self.path("o.jsonl.run")))

    def test_the_merge_takes_two_cpus_where_a_node_has_them(self):
        spills = self.generate(spills=2)
        # (what sinfo says of the nodes' CPUs, --cpus-per-task, the merge's)
        cases = [("15", "1", "2"), ("1", "1", "1"), ("1+", "1", "1"), ("4+", "1", "2"),
                 ("", "1", "1"), ("15", "3", "3")]
        for number, (node_cpus, tasks, merge) in enumerate(cases):
            with open(os.path.join(self.slurm, "node-cpus"), "w") as stream:
                stream.write(node_cpus)
            open(os.path.join(self.slurm, "calls.jsonl"), "w").close()
            self.run_control("submit", "--slurm", spills, "--shards", "2", "-o",
                             "o%d.jsonl" % number, "--cpus-per-task", tasks)
            array, submitted_merge = self.calls("sbatch")
            self.assertIn("--cpus-per-task=" + tasks, array)
            self.assertIn("--cpus-per-task=" + merge, submitted_merge, node_cpus)

    def test_a_slurm_without_job_arrays_is_refused_before_anything_is_written(self):
        spills = self.generate(spills=2)
        self.set_max_array_size(0)
        _, errors = self.run_control("submit", "--slurm", spills, "--shards", "2", "-o",
                                     "o.jsonl", status=2)
        self.assertIn("this Slurm takes no job arrays (its MaxArraySize is 0)", errors)
        self.assertEqual(self.calls("sbatch"), [])
        self.assertEqual(sorted(os.listdir(self.folder)), ["slurm", "spills.jsonl"])

    def test_more_shards_than_an_array_holds_run_as_several_arrays(self):
        """Each row: MaxArraySize, shards; the arrays as (--array, first
        shard, --output), then what a resume submits once the last shard's
        output is gone."""
        spills = self.generate(spills=25)
        single = read_lines(self.digitize(spills, "single.jsonl"))
        cases = [
            (12, 12, [("0-11", 0, "shard.%3a.log")], [("11", 0, "shard.%3a.log")]),
            (10, 12, [("0-9", 0, "shard.%3a.log"), ("0-1", 10, "shard.01%1a.log")],
             [("1", 10, "shard.01%1a.log")]),
            # Below 10, each shard past the limit is an array of its own.
            (5, 7, [("0", 0, "shard.%3a.log")] +
             [("0", shard, "shard.%03d.log" % shard) for shard in range(1, 7)],
             [("0", 6, "shard.006.log")]),
        ]
        for limit, shards, arrays, resumed in cases:
            self.set_max_array_size(limit)
            name = "limit%d" % limit
            open(os.path.join(self.slurm, "calls.jsonl"), "w").close()
            self.run_control("submit", "--slurm", spills, "--shards", str(shards), "-o",
                             name + ".jsonl")
            run_folder = self.path(name + ".jsonl.run")
            self.assertEqual(self.submitted_arrays(run_folder), arrays, limit)
            recorded = self.recorded_arrays(run_folder)
            self.assertIn("--dependency=afterok:" + ":".join(
                submission["array"] for _, submission in recorded), self.calls("sbatch")[-1])
            for offset, submission in recorded:
                for shard in submission["tasks"]:
                    self.assertEqual(self.run_task(run_folder, "shard.sh", shard, offset), 0)
            self.assertEqual(self.run_task(run_folder, "merge.sh"), 0)
            self.assertEqual(read_lines(self.path(name + ".jsonl")), single, limit)
            run = BatchRun.load(run_folder)
            os.remove(self.path(name + ".jsonl"))
            os.remove(run.shard_output(shards - 1))
            self.set_states(dict((task, "COMPLETED")
                                 for task in run.latest_task_jobs().values()))
            open(os.path.join(self.slurm, "calls.jsonl"), "w").close()
            self.run_control("submit", "--resume", run_folder)
            self.assertEqual(self.submitted_arrays(run_folder), resumed, limit)
            resumed_run = BatchRun.load(run_folder)
            self.assertEqual(resumed_run.latest_task_jobs()[shards - 1], "%s_%s" % (
                resumed_run.submissions[-1]["array"], resumed[0][0]))

    def submitted_arrays(self, run_folder):
        """(--array, the argument of shard.sh, --output's name) of each
        array that sbatch was asked for since the calls were emptied."""
        arrays = []
        for call in self.calls("sbatch"):
            if call[-2] == os.path.join(run_folder, "shard.sh"):
                words = dict(word.split("=", 1) for word in call if "=" in word)
                arrays.append((words["--array"], int(call[-1]),
                               os.path.relpath(words["--output"],
                                               os.path.join(run_folder, "logs"))))
        return arrays

    def recorded_arrays(self, run_folder):
        return [(submission.get("offset", 0), submission)
                for submission in BatchRun.load(run_folder).submissions if submission["tasks"]]

    def test_links_planted_in_a_run_folder_are_never_followed(self):
        """A run folder made beforehand, where another user could plant a
        link at a file submit writes: the file it points at keeps its bytes
        and its mode, and nothing is submitted."""
        spills = self.generate(spills=2)
        cases = [("shard.sh", "cannot write the job script {run}/shard.sh: "
                  "{run}/shard.sh is a symbolic link"),
                 ("run.json.part", "cannot write {run}/run.json: "
                  "{run}/run.json.part is a symbolic link")]
        for planted, message in cases:
            run_folder = self.path("planted-" + planted)
            os.mkdir(run_folder)
            precious = os.path.join(run_folder, "precious")
            with open(precious, "wb") as stream:
                stream.write(b"the user's own")
            os.chmod(precious, 0o600)
            os.symlink("precious", os.path.join(run_folder, planted))
            _, errors = self.run_control("submit", "--slurm", "--shards", "2", "-o", "o.jsonl",
                                         spills, "--run-folder", run_folder, status=2)
            self.assertIn(message.format(run=run_folder), errors)
            with open(precious, "rb") as stream:
                self.assertEqual(stream.read(), b"the user's own")
            self.assertEqual(stat.S_IMODE(os.stat(precious).st_mode), 0o600)
            self.assertEqual(os.readlink(os.path.join(run_folder, planted)), "precious")
        self.assertEqual(self.calls("sbatch"), [])


class StatusAndResumeTest(StandInSlurmTest):

    def new_run(self, shards):
        """A run of shards submitted as array FIRST_JOB, merge FIRST_JOB + 1,
        none of whose files are written yet."""
        spills = self.generate(spills=2 * shards)
        run = BatchRun.new(self.path("digits.jsonl.run"), spills, self.path("digits.jsonl"),
                           shards, [spills, "--seed", "4"],
                           {"cpus_per_task": 1, "partition": None, "time": None,
                            "account": None, "sbatch_options": []},
                           run_identity(program_version(), 4, 0, None, spills,
                                        {"KLpmtGain": 2000}))
        run.make_folders()
        run.add_submission(range(shards))
        run.record_jobs(str(FIRST_JOB), str(FIRST_JOB + 1))
        run.save()
        with open(os.path.join(self.slurm, "next-job"), "w") as stream:
            stream.write(str(FIRST_JOB + 2))
        return run

    def test_each_shard_state_from_its_files_and_its_task(self):
        run = self.new_run(1)
        output = run.shard_output(0)
        task = "%d_0" % FIRST_JOB
        other_input = dict(run.identity["input"], path=run.input, whole=True, size=1)
        cases = [
            # (lines written, lines in the manifest, exit status, Slurm's state), state
            ((2, 2, 0, "COMPLETED"), DONE),
            ((2, 2, 3, None), DONE),
            ((2, 2, 0, "RUNNING"), DONE),
            ((1, 2, 0, "COMPLETED"), FAILED),
            ((2, None, 0, "COMPLETED"), FAILED),
            ((None, 2, 0, "COMPLETED"), FAILED),
            ((2, 2, 1, "COMPLETED"), FAILED),
            ((None, None, 0, "COMPLETED"), FAILED),
            ((None, None, 0, "CANCELLED"), FAILED),
            ((None, None, 0, "TIMEOUT"), FAILED),
            ((None, None, 0, "RUNNING"), RUNNING),
            ((None, None, 0, "PENDING"), PENDING),
            ((1, 2, 0, "RUNNING"), RUNNING),
            ((None, None, 0, None), MISSING),
        ]
        # A whole file of another run, or one edited at its size and lines:
        # (manifest members changed, or None for an edit), what status says.
        foreign = [
            ({"seed": 5}, "a foreign file, not of this run: its seed is 5, the run's 4"),
            ({"shard": {"index": 0, "count": 2}}, "it is shard 0/2, not 0/1"),
            ({"input": other_input}, "it read another input (1 bytes"),
            ({"datacards": {"KLpmtGain": 2500}},
             "its datacards have KLpmtGain 2500, the run's 2000"),
            ({"version": "0.1"}, 'its code is "0.1"'),
            ({"range": {"first": 1, "count": None}}, "its range is"),
            (None, "its SHA-256 is "),
        ]
        cases += [((2, 2, 0, "COMPLETED"), FAILED, changed) for changed in foreign]
        check = OutputCheck(run, OutputVerification())
        for case in cases:
            (written, counted, exit_status, slurm_state), expected = case[:2]
            changed, told = case[2] if len(case) > 2 else ({}, None)
            for path in (output, manifest_path(output)):
                if os.path.exists(path):
                    os.remove(path)
            if written is not None:
                write_lines(output, written)
            if counted is not None:
                write_manifest(run, output, counted, exit_status, **(changed or {}))
            if changed is None:
                with open(output, "r+b") as stream:
                    stream.write(b'{"spill": 7}')
            states = {task: slurm_state} if slurm_state else {}
            state, detail = job_state(check(output, 0), output, task, states)
            self.assertEqual(state, expected, (case, detail))
            if told:
                self.assertIn(told, detail)

    def test_status_lists_the_shards_by_state_and_exits_by_the_run(self):
        run = self.new_run(6)
        for shard in (0, 1, 4):
            write_lines(run.shard_output(shard), 2)
            write_manifest(run, run.shard_output(shard), 2, of_shard=shard)
        write_lines(run.shard_output(5), 1)
        write_manifest(run, run.shard_output(5), 2, of_shard=5)
        self.set_states({"%d_2" % FIRST_JOB: "RUNNING", "%d_3" % FIRST_JOB: "CANCELLED",
                         str(FIRST_JOB + 1): "CANCELLED"})
        output, _ = self.run_control("status", run.folder, status=5)
        lines = output.splitlines()
        self.assertIn("done     3 shards: 0-1,4", lines)
        self.assertIn("running  1 shard: 2", lines)
        self.assertIn("failed   2 shards: 3,5", lines)
        self.assertTrue(any(line.startswith("  shard 3 failed: CANCELLED as job %d_3"
                                            % FIRST_JOB) for line in lines), lines)
        self.assertTrue(any("it holds 1 lines, its manifest says 2" in line for line in lines),
                        lines)
        self.assertEqual(lines[-1], "incomplete: ./ardonel submit --resume %s" % run.folder)
        self.set_states({"%d_%d" % (FIRST_JOB, shard): "PENDING" for shard in (2, 3, 5)})
        os.remove(run.shard_output(5))
        os.remove(manifest_path(run.shard_output(5)))
        output, _ = self.run_control("status", run.folder, status=4)
        self.assertIn("pending  3 shards: 2-3,5", output.splitlines())
        _, errors = self.run_control("status", self.folder, status=2)
        self.assertIn("is not a run folder", errors)

    def test_a_missing_manifest_and_an_unknown_task_are_told_apart(self):
        run = self.new_run(3)
        write_lines(run.shard_output(0), 2)
        write_manifest(run, run.shard_output(0), 2, of_shard=0)
        write_lines(run.shard_output(1), 2)
        output, _ = self.run_control("status", run.folder, status=5)
        lines = output.splitlines()
        self.assertIn("failed   1 shard: 1", lines)
        self.assertIn("missing  1 shard: 2", lines)
        self.assertTrue(any("shard.001.jsonl: it has no manifest" in line for line in lines))
        self.assertIn("merge    missing: job %d unknown to Slurm" % (FIRST_JOB + 1), lines)

    def test_resume_submits_only_the_failed_and_missing_shards_then_the_merge(self):
        run = self.new_run(5)
        for shard in (0, 3):
            write_lines(run.shard_output(shard), 2)
            write_manifest(run, run.shard_output(shard), 2, of_shard=shard)
        self.set_states({"%d_1" % FIRST_JOB: "CANCELLED", "%d_4" % FIRST_JOB: "RUNNING",
                         "%d_0" % FIRST_JOB: "COMPLETED", str(FIRST_JOB + 1): "PENDING"})
        self.run_control("submit", "--resume", run.folder, "--time", "20")
        (array, merge), = [self.calls("sbatch")]
        self.assertIn("--array=1-2", array)
        self.assertIn("--time=20", array)
        # Where the first submit ran (this test's process), not where the resume runs.
        self.assertIn("--chdir=" + os.getcwd(), array)
        self.assertIn("--dependency=afterok:%d:%d_4" % (FIRST_JOB + 2, FIRST_JOB), merge)
        self.assertEqual(self.calls("scancel"), [["scancel", str(FIRST_JOB + 1)]])
        resumed = BatchRun.load(run.folder)
        self.assertEqual(resumed.submissions[-1], {"array": str(FIRST_JOB + 2),
                                                   "tasks": [1, 2], "offset": 0,
                                                   "merge": str(FIRST_JOB + 3),
                                                   "recorded": True})
        self.assertEqual(resumed.latest_task_jobs()[1], "%d_1" % (FIRST_JOB + 2))
        self.assertEqual(resumed.latest_task_jobs()[0], "%d_0" % FIRST_JOB)
        self.assertTrue(os.path.exists(os.path.join(run.folder, "shard.sh")))

    def test_a_job_slurm_has_forgotten_hides_none_of_the_others(self):
        run = self.new_run(2)
        run.add_submission([1])
        run.record_jobs(str(FIRST_JOB + 2), str(FIRST_JOB + 3))
        run.save()
        write_lines(run.shard_output(0), 2)
        write_manifest(run, run.shard_output(0), 2, of_shard=0)
        self.set_states({"%d_1" % (FIRST_JOB + 2): "RUNNING",
                         str(FIRST_JOB + 3): "PENDING"})
        output, _ = self.run_control("status", run.folder, status=4)
        self.assertIn("running  1 shard: 1", output.splitlines())
        self.assertIn("merge    pending: PENDING as job %d" % (FIRST_JOB + 3),
                      output.splitlines())

    def test_a_cached_digest_does_not_hide_an_edit_made_since(self):
        run = self.new_run(1)
        write_lines(run.shard_output(0), 2)
        write_manifest(run, run.shard_output(0), 2, of_shard=0)
        output, _ = self.run_control("status", run.folder, status=5)
        self.assertIn("done     1 shard: 0", output.splitlines())
        with open(os.path.join(run.folder, "digests.json")) as stream:
            self.assertIn(run.shard_output(0), json.load(stream))
        with open(run.shard_output(0), "r+b") as stream:
            stream.write(b'{"spill": 7}')
        # The edit's modification time differs from the cached one.
        os.utime(run.shard_output(0), (1, 1))
        output, _ = self.run_control("status", run.folder, status=5)
        self.assertIn("failed   1 shard: 0", output.splitlines())

    def test_a_merged_output_is_the_runs_only_when_its_manifest_says_so(self):
        """The merged output of the run, of another run, edited, or with
        its spills' errors above the run's threshold: status's exit and
        closing lines, then what a resume does and submits."""
        first_errors = [{"spill": 0, "message": "No momentum in hit"}]

        def summary(failed):
            return {"summary": {"spills": 4, "spills_with_errors": failed,
                                "first_errors": first_errors[:failed]}}

        foreign_next = ("incomplete: {output} is a foreign file: move it away, or ./ardonel "
                        "submit --resume {run} --force")
        cases = [
            # (manifest members changed, or None: an edit at the same size;
            #  status's exit, a line it ends with; resume's options, exit, arrays submitted)
            ({}, 0, "complete: {output}", [], 0, []),
            (summary(1), 0, "complete: {output}", [], 0, []),
            ({"seed": 5}, 5, foreign_next, [], 2, []),
            ({"seed": 5}, 5, foreign_next, ["--force"], 0, ["--array=0-1"]),
            ({"shards": [{}] * 3}, 5, foreign_next, [], 2, []),
            (None, 5, "incomplete: ./ardonel submit --resume {run}", [], 0, ["--array=0-1"]),
            (summary(4), 6, "next: mend the input or the datacards, and submit again",
             ["--max-failed-fraction", "1"], 2, []),
            (summary(3), 6, "  spill 0: No momentum in hit", [], 2, []),
            (summary(3), 6, "  spill 0: No momentum in hit", ["--max-failed-fraction", "0.8"],
             0, []),
        ]
        for changed, status, last, resume, resumed, arrays in cases:
            run = self.new_run(2)
            write_lines(run.output, 4)
            write_manifest(run, run.output, 4, of_shard=None, **(changed or {}))
            if changed is None:
                with open(run.output, "r+b") as stream:
                    stream.write(b'{"spill": 7}')
            before = len(self.calls("sbatch"))
            output, _ = self.run_control("status", run.folder, status=status)
            self.assertIn(last.format(output=run.output, run=run.folder), output.splitlines(),
                          changed)
            self.run_control("submit", "--resume", run.folder, *resume, status=resumed)
            submitted = [call for call in self.calls("sbatch")[before:]
                         if any(word.startswith("--array=") for word in call)]
            self.assertEqual([[word for word in call if word.startswith("--array=")][0]
                              for call in submitted], arrays, changed)
            if resumed == 0 and not arrays:
                self.run_control("status", run.folder, status=0)
            shutil.rmtree(run.folder)
            os.remove(run.output)

    def test_the_shards_that_a_merge_refused_are_resumed(self):
        run = self.new_run(3)
        for shard in range(3):
            write_lines(run.shard_output(shard), 2)
            write_manifest(run, run.shard_output(shard), 2, of_shard=shard)
        refusal = ("the manifest of %s (shard 1/3) does not describe a shard of its run"
                   % run.shard_output(1))
        with open(os.path.join(run.log_folder(), "merge.log"), "w") as stream:
            stream.write("ardonel merge: an earlier attempt\nardonel merge: %s\n" % refusal)
        self.set_states({str(FIRST_JOB + 1): "FAILED"})
        output, _ = self.run_control("status", run.folder, status=5)
        lines = output.splitlines()
        self.assertIn("done     2 shards: 0,2", lines)
        self.assertIn("  shard 1 failed: named by the merge's refusal; log %s"
                      % run.shard_log(1), lines)
        self.assertIn("merge    failed: FAILED as job %d; it refused: %s"
                      % (FIRST_JOB + 1, refusal), lines)
        self.run_control("submit", "--resume", run.folder)
        array, merge = self.calls("sbatch")
        self.assertIn("--array=1", array)

    def test_a_run_of_other_code_resumes_only_when_told_how(self):
        run = self.new_run(2)
        run.identity["version"] = "0.1.0 (git 0000000)"
        run.save()
        for shard in range(2):
            write_lines(run.shard_output(shard), 2)
            write_manifest(run, run.shard_output(shard), 2, of_shard=shard)
        output, _ = self.run_control("status", run.folder, status=5)
        self.assertIn("done     2 shards: 0-1", output.splitlines())
        self.assertIn("./ardonel submit --resume %s --rebuild-all, or resume from a checkout "
                      "of the submitted code" % run.folder, output.splitlines()[-1])
        _, errors = self.run_control("submit", "--resume", run.folder, status=2)
        self.assertIn("the code changed since this run was submitted: it ran 0.1.0 (git "
                      "0000000), this is %s; give --resume %s --rebuild-all"
                      % (program_version(), run.folder), errors)
        self.assertEqual(self.calls("sbatch"), [])
        self.run_control("submit", "--resume", run.folder, "--rebuild-all")
        array, _ = self.calls("sbatch")
        self.assertIn("--array=0-1", array)
        self.assertEqual(BatchRun.load(run.folder).identity["version"], program_version())

    def test_a_moved_run_folder_resumes_where_it_now_is(self):
        spills = self.generate(spills=5)
        os.mkdir(self.path("before"))
        self.run_control("submit", "--slurm", spills, "--shards", "2", "-o",
                         "before/digits.jsonl")
        for shard in range(2):
            self.assertEqual(self.run_task(self.path("before/digits.jsonl.run"), "shard.sh",
                                           shard), 0)
        os.rename(self.path("before"), self.path("after"))
        run_folder = self.path("after/digits.jsonl.run")
        output, _ = self.run_control("status", run_folder, status=5)
        self.assertIn("done     2 shards: 0-1", output.splitlines())
        self.run_control("submit", "--resume", run_folder)
        self.assertEqual(["--array" in " ".join(call) for call in self.calls("sbatch")],
                         [True, False, False])
        self.assertEqual(self.run_task(run_folder, "merge.sh"), 0)
        self.run_control("status", run_folder, status=0)
        single = self.digitize(spills, "single.jsonl")
        self.assertEqual(read_lines(self.path("after/digits.jsonl")), read_lines(single))

    def test_a_compressed_merged_output_is_complete_and_not_merged_again(self):
        spills = self.generate(spills=5)
        self.run_control("submit", "--slurm", spills, "--shards", "2", "-o", "digits.jsonl.gz")
        run_folder = self.path("digits.jsonl.gz.run")
        for shard in range(2):
            self.assertEqual(self.run_task(run_folder, "shard.sh", shard), 0)
        self.assertEqual(self.run_task(run_folder, "merge.sh"), 0)
        submitted = len(self.calls("sbatch"))
        output, _ = self.run_control("status", run_folder, status=0)
        self.assertIn("merge    done: 5 lines", output.splitlines())
        self.assertEqual(output.splitlines()[-1], "complete: %s" % self.path("digits.jsonl.gz"))
        output, _ = self.run_control("submit", "--resume", run_folder)
        self.assertIn("nothing to resume", output)
        self.assertEqual(len(self.calls("sbatch")), submitted)
