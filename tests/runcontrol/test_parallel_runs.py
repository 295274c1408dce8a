"""Runs with worker processes give the bytes of one job: the golden outputs
for any number of jobs, compressed, from a stream, over a range and a
shard; chunks of very different sizes back in input order; a worker killed
in mid-run ends the run with its message and leaves nothing behind."""
from __future__ import absolute_import

import gzip
import os
import signal
import subprocess
import time
import unittest

from runcontrol_support import REPOSITORY, RunFolderTest, ardonel_command, read_lines

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")
GOLDEN_RUNS = [(os.path.join(REPOSITORY, "share", "examples", "spills.jsonl"),
                "examples.digits.jsonl"),
               (os.path.join(GOLDEN, "hits100.jsonl"), "hits100.digits.jsonl")]
JOBS = ("1", "2", "5")
# --first 1 --count 7 --shard 1/2: the spills 2, 4 and 6.
RANGE_OPTIONS = ["--first", "1", "--count", "7", "--shard", "1/2"]
RANGE_INDICES = [2, 4, 6]


def read_bytes(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rb") as stream:
        return stream.read()


class GoldenJobsTest(RunFolderTest):

    def test_every_number_of_jobs_gives_the_golden_bytes(self):
        for spills, golden_name in GOLDEN_RUNS:
            golden = read_bytes(os.path.join(GOLDEN, golden_name))
            for jobs in JOBS:
                case = (golden_name, jobs)
                for name in ("digits.jsonl", "digits.jsonl.gz"):
                    written = read_bytes(self.digitize(spills, name, "--jobs", jobs))
                    self.assertTrue(written == golden, case + (name,))
                with open(spills, "rb") as stream:
                    self.ardonel("digitize", "-", "-o", self.path("piped.jsonl"), "--quiet",
                                 "--jobs", jobs, stdin=stream.read())
                self.assertTrue(read_bytes(self.path("piped.jsonl")) == golden, case)

    def test_a_range_and_shard_give_the_golden_lines_of_their_spills(self):
        spills, golden_name = GOLDEN_RUNS[0]
        golden = read_lines(os.path.join(GOLDEN, golden_name))
        for jobs in JOBS:
            written = read_lines(self.digitize(spills, "range.jsonl", "--jobs", jobs,
                                               *RANGE_OPTIONS))
            self.assertEqual(written, [golden[index] for index in RANGE_INDICES], jobs)


class UnevenChunksTest(RunFolderTest):
    """Spills of a few hits among spills each larger than a chunk, so that
    chunks take very different times and come back out of turn."""

    def uneven_input(self):
        large = read_lines(self.generate("large.jsonl", spills=6, events=40, hits=50))
        small = read_lines(self.generate("small.jsonl", spills=200, events=1, hits=2, seed=6))
        after = [0, 1, 2, 70, 150, 151]
        lines = []
        for number, line in enumerate(small):
            lines.append(line)
            if number in after:
                lines.append(large[after.index(number)])
        with open(self.path("uneven.jsonl"), "wb") as stream:
            stream.write(b"\n".join(lines) + b"\n")
        return self.path("uneven.jsonl")

    def test_uneven_chunks_come_back_in_input_order(self):
        spills = self.uneven_input()
        with open(spills, "rb") as stream:
            text = stream.read()
        for options in ([], RANGE_OPTIONS, ["--shard", "2/3"]):
            one_job = read_bytes(self.digitize(spills, "one.jsonl", *options))
            for jobs in ("2", "5"):
                written = read_bytes(self.digitize(spills, "jobs.jsonl", "--jobs", jobs,
                                                   *options))
                self.assertTrue(written == one_job, (options, jobs))
                self.ardonel("digitize", "-", "-o", self.path("piped.jsonl.gz"), "--quiet",
                             "--jobs", jobs, stdin=text, *options)
                self.assertTrue(read_bytes(self.path("piped.jsonl.gz")) == one_job,
                                (options, jobs, "piped"))


class KilledWorkerTest(RunFolderTest):

    def workers_at_work(self, process, count):
        """The worker pids of process, once count of them run and its
        output has begun."""
        children = "/proc/%d/task/%d/children" % (process.pid, process.pid)
        deadline = time.time() + 60
        while time.time() < deadline and process.poll() is None:
            with open(children) as stream:
                workers = [int(pid) for pid in stream.read().split()]
            part = self.path(".out.jsonl.part")
            if len(workers) == count and os.path.exists(part) and os.path.getsize(part):
                return workers
            time.sleep(0.02)
        self.fail("the workers did not start")

    def test_a_killed_worker_ends_the_run_with_its_message_and_no_leftovers(self):
        long_input = self.long_input(60)
        temporary = self.path("tmp")
        os.mkdir(temporary)
        environment = dict(os.environ, TMPDIR=temporary)
        for which in (0, -1):
            process = subprocess.Popen(
                ardonel_command(["digitize", long_input, "-o", self.path("out.jsonl"),
                                 "--quiet", "--jobs", "5"]),
                stderr=subprocess.PIPE, env=environment)
            worker = self.workers_at_work(process, 5)[which]
            os.kill(worker, signal.SIGKILL)
            _, errors = process.communicate()
            self.assertEqual(process.returncode, 1, errors)
            self.assertEqual(errors.decode("utf-8").splitlines()[-1:],
                             ["ardonel digitize: a worker process ended unexpectedly "
                              "(exit status -9)"])
            self.assertEqual(self.files(), ["long.jsonl", "spills.jsonl", "tmp"])
            self.assertEqual(os.listdir(temporary), [])


if __name__ == "__main__":
    unittest.main()
