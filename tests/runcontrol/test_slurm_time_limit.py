"""A task stopped by its time limit on the private Slurm leaves no .part
file. A file of its own: the shortest limit is a minute, and the other
Slurm tests run beside it."""
from __future__ import absolute_import

from slurm_support import SlurmTest


class SlurmTimeLimitTest(SlurmTest):

    def test_a_task_past_its_time_limit_leaves_no_part_file(self):
        run_folder, task = self.submit_endless_task("--time", "1")
        self.wait_for(lambda: self.task_state(task) == "TIMEOUT", "the time limit")
        self.assertEqual(self.part_files(run_folder), [])
        status, lines = self.status(run_folder)
        self.assertEqual(status, 5)
        self.assertTrue(any("TIMEOUT as job %s" % task in line for line in lines), lines)
