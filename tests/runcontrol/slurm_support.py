"""Tests on a real Slurm: the private one-node cluster that scripts/test
starts (tests/batch/private-slurm), found through SLURM_CONF. Without it
each test is skipped, saying why."""
from __future__ import absolute_import

import json
import os
import subprocess
import time
import unittest

from runcontrol_support import RunFolderTest, read_lines, run_ardonel

# Polls are short: the private cluster schedules every second.
POLL_SECONDS = 0.3
WAIT_SECONDS = 180
IN_PROGRESS = 4


def slurm_command(arguments):
    """(exit status, standard output) of one of Slurm's commands; None when
    it is not installed."""
    try:
        process = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    except OSError:
        return None
    output, _ = process.communicate()
    return process.returncode, output.decode("utf-8", "replace")


def missing_slurm():
    """Why the Slurm tests cannot run here, or None."""
    if not os.environ.get("SLURM_CONF"):
        return ("no private Slurm: SLURM_CONF is not set (scripts/test starts one with "
                "tests/batch/private-slurm)")
    answer = slurm_command(["sinfo", "--noheader", "--format=%t"])
    if answer is None:
        return "no private Slurm: sinfo is not installed"
    if answer[0] != 0 or not answer[1].strip():
        return "no private Slurm: sinfo finds no node through %s" % os.environ["SLURM_CONF"]
    return None


class SlurmTest(RunFolderTest):
    """A test that submits to the private Slurm."""

    @classmethod
    def setUpClass(cls):
        reason = missing_slurm()
        if reason:
            raise unittest.SkipTest(reason)

    def submit(self, *arguments):
        output, _ = self.ardonel("submit", "--slurm", *arguments, cwd=self.folder)
        return output.decode("utf-8")

    def status(self, run_folder):
        """(exit status, lines) of ./ardonel status."""
        status, output, errors = run_ardonel(["status", run_folder])
        self.assertIn(status, (0, 4, 5, 6), errors)
        return status, output.decode("utf-8").splitlines()

    def wait_for_status(self, run_folder):
        """The first status that is not 'in progress'."""
        deadline = time.time() + WAIT_SECONDS
        while time.time() < deadline:
            status, lines = self.status(run_folder)
            if status != IN_PROGRESS:
                return status, lines
            time.sleep(POLL_SECONDS)
        self.fail("the run in %s did not end within %d s:\n%s"
                  % (run_folder, WAIT_SECONDS, "\n".join(lines)))

    def wait_for(self, condition, what):
        deadline = time.time() + WAIT_SECONDS
        while time.time() < deadline:
            if condition():
                return
            time.sleep(POLL_SECONDS)
        self.fail("%s did not happen within %d s" % (what, WAIT_SECONDS))

    def submit_endless_task(self, *options):
        """(run folder, task) of a one-shard run whose task reads a FIFO held
        open and so never ends by itself, once its .part file is there."""
        fifo = self.path("spills.fifo")
        os.mkfifo(fifo)
        self._fifo_writer = os.open(fifo, os.O_RDWR)
        self.addCleanup(self.release_fifo)
        os.write(self._fifo_writer, read_lines(self.generate(spills=2))[0] + b"\n")
        self.submit(fifo, "--shards", "1", "-o", "digits.jsonl", *options)
        run_folder = self.path("digits.jsonl.run")
        self.wait_for(lambda: self.part_files(run_folder), "the task's .part file")
        return run_folder, "%s_0" % self.array_job(run_folder)

    def release_fifo(self):
        """Closes the test's hold on the endless task's FIFO: once no one
        else writes it, the task reads its end."""
        if self._fifo_writer is not None:
            os.close(self._fifo_writer)
            self._fifo_writer = None

    def array_job(self, run_folder):
        with open(os.path.join(run_folder, "run.json")) as stream:
            return json.load(stream)["submissions"][-1]["array"]

    def task_state(self, task):
        answer = slurm_command(["squeue", "--noheader", "--array", "--states=all",
                                "--jobs=" + task.split("_")[0], "--format=%i|%T"])
        states = dict(line.split("|") for line in answer[1].split() if "|" in line)
        return states.get(task)

    def part_files(self, folder):
        return [name for name in os.listdir(folder) if name.endswith(".part")]
