"""Productions on the private Slurm that end either complete with the bytes
of one run or in a clear stop that names the next command: a foreign
merged output, same-size edits of a shard and of the merged file, a code
change before the resume, a moved run folder and an all-failed run. Each
row gives status's exit and a line it prints, what --resume submits, and
the final bytes."""
from __future__ import absolute_import

import errno
import fcntl
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from runcontrol_support import read_lines
from slurm_support import SlurmTest, slurm_command
from test_digitize import NO_MOMENTUM_SPILL

SHARDS = 3
SEED = 3
OTHER_CODE = "0.1.0 (git 0000000)"
SUBMITTED = re.compile(r"submitted shards? (\S+) of ")


def edit_at_the_same_size(path):
    """One digit of the file changed: its size and its lines stay."""
    with open(path, "rb") as stream:
        data = stream.read()
    at = data.index(b"1", len(data) // 2)
    with open(path, "r+b") as stream:
        stream.seek(at)
        stream.write(b"2")


class ProductionTest(SlurmTest):

    def run_of(self, name, spills):
        """A complete run of SHARDS shards of spills into name/digits.jsonl;
        returns its run folder."""
        os.mkdir(self.path(name))
        self.submit(spills, "--shards", str(SHARDS), "-o", name + "/digits.jsonl", "--seed",
                    str(SEED))
        run_folder = self.path(name + "/digits.jsonl.run")
        self.wait_for_status(run_folder)
        return run_folder

    def foreign_output(self, run_folder):
        output = os.path.join(os.path.dirname(run_folder), "digits.jsonl")
        self.ardonel("digitize", self.spills, "-o", output, "--seed", "5", "-q", "--force")
        return run_folder

    def edited_shard_and_output(self, run_folder):
        edit_at_the_same_size(os.path.join(run_folder, "shard.001.jsonl"))
        edit_at_the_same_size(os.path.join(os.path.dirname(run_folder), "digits.jsonl"))
        return run_folder

    def other_code(self, run_folder):
        """As if the run had been submitted from another commit, and its
        last shard and merged output lost since."""
        os.remove(os.path.join(run_folder, "shard.002.jsonl"))
        os.remove(os.path.join(os.path.dirname(run_folder), "digits.jsonl"))
        for name in ["run.json"] + ["shard.%03d.jsonl.manifest.json" % shard
                                    for shard in range(SHARDS - 1)]:
            path = os.path.join(run_folder, name)
            with open(path) as stream:
                record = json.load(stream)
            (record.get("identity") or record)["version"] = OTHER_CODE
            with open(path, "w") as stream:
                json.dump(record, stream)
        return run_folder

    def moved(self, run_folder):
        """The run folder and its output moved, the merged output gone."""
        before = os.path.dirname(run_folder)
        after = before + ".moved"
        os.rename(before, after)
        os.remove(os.path.join(after, "digits.jsonl"))
        return os.path.join(after, "digits.jsonl.run")

    def test_each_production_ends_complete_or_names_the_next_command(self):
        self.spills = self.generate(spills=12)
        single = read_lines(self.digitize(self.spills, "single.jsonl", "--seed", str(SEED)))
        incomplete = "incomplete: ./ardonel submit --resume {run}"
        rows = [
            # (change after the run completes; status's exit and a line of it;
            #  the resume's options, its exit and the arrays it submits)
            (self.foreign_output, 5,
             "merge    failed: digits.jsonl: a foreign file, not of this run: its seed is 5, "
             "the run's 3", [], 2, []),
            (self.foreign_output, 5,
             "incomplete: {output} is a foreign file: move it away, or ./ardonel submit "
             "--resume {run} --force", ["--force"], 0, []),
            (self.edited_shard_and_output, 5, incomplete, [], 0, ["1"]),
            (self.other_code, 5,
             "incomplete, and the code changed since the submit (%s, now" % OTHER_CODE,
             ["--rebuild-all"], 0, ["0-2"]),
            (self.moved, 5, incomplete, [], 0, []),
        ]
        for number, (change, status, line, resume, resumed, arrays) in enumerate(rows):
            run_folder = change(self.run_of("row%d" % number, self.spills))
            output = os.path.join(os.path.dirname(run_folder), "digits.jsonl")
            found, lines = self.status(run_folder)
            self.assertEqual(found, status, "\n".join(lines))
            self.assertTrue(any(shown.startswith(line.format(run=run_folder, output=output))
                                for shown in lines), (change.__name__, lines))
            said, _ = self.ardonel("submit", "--resume", run_folder, *resume, status=resumed)
            self.assertEqual(SUBMITTED.findall(said.decode("utf-8")), arrays, said)
            if resumed:
                continue
            found, lines = self.wait_for_status(run_folder)
            self.assertEqual(found, 0, "\n".join(lines))
            self.assertEqual(read_lines(output), single, change.__name__)
            shutil.rmtree(os.path.dirname(run_folder))

    def test_an_all_failed_run_ends_failed_with_its_first_message(self):
        with open(self.path("bad.jsonl"), "w") as stream:
            stream.write((json.dumps(NO_MOMENTUM_SPILL) + "\n") * 4)
        run_folder = self.run_of("bad", self.path("bad.jsonl"))
        status, lines = self.status(run_folder)
        self.assertEqual(status, 6, "\n".join(lines))
        self.assertIn("failed: all 4 spills carry recorded errors", lines)
        self.assertIn("  spill 0: Ardonel: No momentum in hit at Ardonel::make_kl_digits", lines)
        self.assertEqual(lines[-1], "next: mend the input or the datacards, and submit again")
        _, errors = self.ardonel("submit", "--resume", run_folder, status=2)
        self.assertIn("nothing to resume: the run failed, all 4 spills carry recorded errors",
                      errors)

    def test_jobs_submitted_but_not_recorded_are_found_by_their_names(self):
        spills = self.generate(spills=6)
        # Held, so that the jobs are still pending when their record is lost.
        self.submit(spills, "--shards", str(SHARDS), "-o", "digits.jsonl",
                    "--sbatch-option=--hold")
        run_folder = self.path("digits.jsonl.run")
        record_path = os.path.join(run_folder, "run.json")
        with open(record_path) as stream:
            record = json.load(stream)
        submitted = dict(record["submissions"][-1])
        # What a submit that ended between sbatch and run.json leaves.
        record["submissions"][-1].update(array=None, merge=None, recorded=False)
        with open(record_path, "w") as stream:
            json.dump(record, stream)
        status, lines = self.status(run_folder)
        self.assertEqual(status, 4, "\n".join(lines))
        self.assertIn("pending  %d shards: 0-%d" % (SHARDS, SHARDS - 1), lines)
        with open(record_path) as stream:
            self.assertEqual(json.load(stream)["submissions"][-1], submitted)
        for job in (submitted["array"], submitted["merge"]):
            self.assertEqual(slurm_command(["scontrol", "release", job])[0], 0)
        status, lines = self.wait_for_status(run_folder)
        self.assertEqual(status, 0, "\n".join(lines))
        self.assertEqual(read_lines(self.path("digits.jsonl")),
                         read_lines(self.digitize(spills, "single.jsonl")))

    def test_more_shards_than_an_array_holds_run_and_resume_as_several_arrays(self):
        """The private Slurm's MaxArraySize is 10: 12 shards are two arrays,
        0-9 and 10-11; a resume of shards lost from both is two arrays."""
        spills = self.generate(spills=14)
        said = self.submit(spills, "--shards", "12", "-o", "digits.jsonl")
        self.assertEqual(SUBMITTED.findall(said), ["0-9", "10-11"], said)
        run_folder = self.path("digits.jsonl.run")
        status, lines = self.wait_for_status(run_folder)
        self.assertEqual(status, 0, "\n".join(lines))
        single = read_lines(self.digitize(spills, "single.jsonl"))
        self.assertEqual(read_lines(self.path("digits.jsonl")), single)
        for lost in ("shard.004.jsonl", "shard.011.jsonl", "../digits.jsonl"):
            os.remove(os.path.join(run_folder, lost))
        status, lines = self.status(run_folder)
        self.assertEqual(status, 5, "\n".join(lines))
        self.assertIn("failed   2 shards: 4,11", lines)
        said, _ = self.ardonel("submit", "--resume", run_folder)
        self.assertEqual(SUBMITTED.findall(said.decode("utf-8")), ["4", "11"], said)
        status, lines = self.wait_for_status(run_folder)
        self.assertEqual(status, 0, "\n".join(lines))
        self.assertEqual(read_lines(self.path("digits.jsonl")), single)
        self.assertTrue(os.path.getsize(os.path.join(run_folder, "logs", "shard.011.log")))


class RetryTest(SlurmTest):
    """--retries: a cancelled task is submitted again by the run itself,
    while it has tries left. Every job is held until the test releases it,
    so that the cancel comes before the task runs."""

    def record(self, run_folder):
        with open(os.path.join(run_folder, "run.json")) as stream:
            return json.load(stream)

    def release_all(self, run_folder):
        for submission in self.record(run_folder)["submissions"]:
            for job in (submission["array"], submission["merge"], submission.get("watch")):
                if job:
                    slurm_command(["scontrol", "release", job])

    def cancel_and_release(self, run_folder, tries):
        """Cancels task 1 of the latest array, releases the run's jobs,
        and waits until the run's retrying job has ended; its shard has then
        been submitted tries times."""
        submission = self.record(run_folder)["submissions"][-1]
        self.assertEqual(slurm_command(["scancel", "%s_1" % submission["array"]])[0], 0)
        self.release_all(run_folder)
        watch = submission["watch"]
        self.wait_for(lambda: self.task_state(watch) in ("COMPLETED", "FAILED"),
                      "the retrying job %s" % watch)
        self.assertEqual(self.task_state(watch), "COMPLETED")
        shard = submission.get("offset", 0) + 1
        self.assertEqual(sum(1 for later in self.record(run_folder)["submissions"]
                             if shard in later["tasks"]), tries)

    def test_a_cancelled_shard_is_retried_until_its_tries_are_spent(self):
        spills = self.generate(spills=13)
        single = read_lines(self.digitize(spills, "single.jsonl"))
        for shards, retries, cancels, status, line in [
                (SHARDS, 1, 1, 0, "complete: {output}"),
                # A task cancelled before it ran is one that Slurm forgets.
                (SHARDS, 1, 2, 5,
                 "  shard 1 missing: job {array}_1 unknown to Slurm, try 2 of 2; log"),
                # Two arrays (MaxArraySize 10): shard 11 is task 1 of the second.
                (12, 1, 1, 0, "complete: {output}")]:
            name = "s%d-r%d-c%d" % (shards, retries, cancels)
            os.mkdir(self.path(name))
            self.submit(spills, "--shards", str(shards), "-o", name + "/digits.jsonl",
                        "--retries", str(retries), "--sbatch-option=--hold")
            run_folder = self.path(name + "/digits.jsonl.run")
            for cancel in range(cancels):
                self.cancel_and_release(run_folder, min(cancel + 2, retries + 1))
            self.release_all(run_folder)
            found, lines = self.wait_for_status(run_folder)
            if found != status:
                # The merge that the last retry replaced may not be cancelled yet.
                self.wait_for(lambda: self.status(run_folder)[0] == status, "status %d" % status)
                found, lines = self.status(run_folder)
            output = self.path(name + "/digits.jsonl")
            array = self.record(run_folder)["submissions"][-1]["array"]
            self.assertTrue(any(shown.startswith(line.format(output=output, array=array))
                                for shown in lines), lines)
            if status == 0:
                self.assertEqual(read_lines(output), single)


# A node that has just killed a task refuses to start it again at once.
RELAUNCH_SECONDS = 10


def opened_for_a_reader(fifo):
    """A descriptor that writes fifo once a reader has it open, else None."""
    try:
        descriptor = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
    except OSError as error:
        if error.errno != errno.ENXIO:
            raise
        return None
    fcntl.fcntl(descriptor, fcntl.F_SETFL, fcntl.fcntl(descriptor, fcntl.F_GETFL) &
                ~os.O_NONBLOCK)
    return descriptor


def _outside_environment():
    """The environment of a tool outside the run control: without the
    interpreter's own PYTHONHOME and PYTHONPATH, which under Python 2.7
    would send the tool's python3 to 2.7's library."""
    return dict((name, value) for name, value in os.environ.items()
                if name not in ("PYTHONHOME", "PYTHONPATH"))


class LostNodeTest(SlurmTest):
    """A task lost with its node: on a private Slurm of this test's own,
    whose one node is set down while the task runs, so that no other
    test's jobs are lost with it."""

    @classmethod
    def setUpClass(cls):
        SlurmTest.setUpClass()
        cls.slurm_folder = tempfile.mkdtemp(prefix="ardonel-lost-node-")
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "batch",
                              "private-slurm")
        process = subprocess.Popen([script, "start", cls.slurm_folder], stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, env=_outside_environment())
        said = process.communicate()[0].decode("utf-8", "replace").strip()
        if process.returncode != 0 or not said.startswith("SLURM_CONF="):
            shutil.rmtree(cls.slurm_folder, ignore_errors=True)
            raise unittest.SkipTest("a Slurm of this test's own did not start: %s" % said)
        cls.shared_configuration = os.environ["SLURM_CONF"]
        os.environ["SLURM_CONF"] = said[len("SLURM_CONF="):]
        cls.script = script

    @classmethod
    def tearDownClass(cls):
        os.environ["SLURM_CONF"] = cls.shared_configuration
        subprocess.call([cls.script, "stop", cls.slurm_folder], env=_outside_environment())
        shutil.rmtree(cls.slurm_folder, ignore_errors=True)

    def test_a_task_lost_with_its_node_runs_again_and_the_run_completes(self):
        run_folder, task = self.submit_endless_task("--retries", "1")
        spill = read_lines(self.path("spills.jsonl"))[0] + b"\n"
        self.assertEqual(slurm_command(["scontrol", "update", "nodename=ardonel-node",
                                        "state=down", "reason=lost in a test"])[0], 0)
        # Slurm itself puts the task back in the queue (--requeue), to start
        # after a delay of its own (two minutes), which the test cuts short.
        self.wait_for(lambda: self.task_state(task) in ("PENDING", "REQUEUED"),
                      "the task's requeue")
        status, lines = self.status(run_folder)
        self.assertEqual(status, 4, "\n".join(lines))
        self.assertIn("pending  1 shard: 0", lines)
        # A FIFO of its own for the second start: the lost task may not be
        # gone yet, and must not read the spill.
        self.release_fifo()
        os.remove(self.path("spills.fifo"))
        os.mkfifo(self.path("spills.fifo"))
        self.assertEqual(slurm_command(["scontrol", "update", "jobid=" + task.split("_")[0],
                                        "starttime=now+%d" % RELAUNCH_SECONDS])[0], 0)
        writer = []
        self.wait_for(lambda: writer.append(opened_for_a_reader(self.path("spills.fifo"))) or
                      writer[-1] is not None, "the task's second start")
        with os.fdopen(writer[-1], "wb") as stream:
            stream.write(spill)
        status, lines = self.wait_for_status(run_folder)
        self.assertEqual(status, 0, "\n".join(lines))
        with open(self.path("one.jsonl"), "wb") as stream:
            stream.write(spill)
        self.assertEqual(read_lines(self.path("digits.jsonl")),
                         read_lines(self.digitize(self.path("one.jsonl"), "single.jsonl")))
        with open(os.path.join(self.slurm_folder, "slurmd.log"), "rb") as log:
            refused = b"already killed, do not launch" in log.read()
        # Slurm ran the task again, or, where its node still refused the
        # task, the run's own retry did.
        with open(os.path.join(run_folder, "run.json")) as stream:
            self.assertEqual(len(json.load(stream)["submissions"]), 2 if refused else 1)
        with open(os.path.join(run_folder, "logs", "shard.000.log"), "rb") as log:
            self.assertIn(b"DUE TO NODE FAILURE", log.read())
