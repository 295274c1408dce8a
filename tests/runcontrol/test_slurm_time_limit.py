"""A task stopped by its time limit on the private Slurm leaves no .part
file. A file of its own: the shortest limit is a minute, and the other
Slurm tests run beside it."""
from __future__ import absolute_import

import os

from runcontrol_support import read_lines
from slurm_support import SlurmTest


class SlurmTimeLimitTest(SlurmTest):

    def test_a_task_past_its_time_limit_leaves_no_part_file(self):
        fifo = self.path("spills.fifo")
        os.mkfifo(fifo)
        # Held open for writing and never closed: the task reads until stopped.
        writer = os.open(fifo, os.O_RDWR)
        self.addCleanup(os.close, writer)
        os.write(writer, read_lines(self.generate(spills=2))[0] + b"\n")
        self.submit(fifo, "--shards", "1", "-o", "digits.jsonl", "--time", "1")
        run_folder = self.path("digits.jsonl.run")
        self.wait_for(lambda: self.part_files(run_folder), "the task's .part file")
        task = "%s_0" % self.array_job(run_folder)
        self.wait_for(lambda: self.task_state(task) == "TIMEOUT", "the time limit")
        self.assertEqual(self.part_files(run_folder), [])
        status, lines = self.status(run_folder)
        self.assertEqual(status, 5)
        self.assertTrue(any("TIMEOUT as job %s" % task in line for line in lines), lines)
