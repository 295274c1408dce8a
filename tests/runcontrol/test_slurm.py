"""submit, status and resume on the private Slurm: a job array of shards
and its merge give the bytes of one run, also after a cancel and a resume,
and when spills carry recorded errors; a cancelled task leaves no .part
file."""
from __future__ import absolute_import

import json
import os
import subprocess

from runcontrol_support import read_lines
from slurm_support import SlurmTest, slurm_command
from test_digitize import NO_MOMENTUM_SPILL


class SlurmRunTest(SlurmTest):

    def test_eight_shards_merge_into_the_bytes_of_one_run(self):
        spills = self.generate(spills=40)
        output = self.submit(spills, "--shards", "8", "-o", "digits.jsonl", "--seed", "3")
        run_folder = self.path("digits.jsonl.run")
        self.assertIn("next: ./ardonel status %s" % run_folder, output)
        status, lines = self.wait_for_status(run_folder)
        self.assertEqual(status, 0, "\n".join(lines))
        self.assertIn("done     8 shards: 0-7", lines)
        single = self.digitize(spills, "single.jsonl", "--seed", "3")
        self.assertEqual(read_lines(self.path("digits.jsonl")), read_lines(single))

    def test_a_cancelled_shard_is_shown_then_resumed_to_the_same_bytes(self):
        spills = self.generate(spills=20)
        # Held, so that the task is cancelled before it can run.
        self.submit(spills, "--shards", "4", "-o", "digits.jsonl", "--sbatch-option=--hold")
        run_folder = self.path("digits.jsonl.run")
        array = self.array_job(run_folder)
        self.assertEqual(slurm_command(["scancel", "%s_2" % array])[0], 0)
        self.assertEqual(slurm_command(["scontrol", "release", array])[0], 0)
        self.wait_for(lambda: "done     3 shards: 0-1,3" in self.status(run_folder)[1],
                      "the other shards")
        status, lines = self.status(run_folder)
        self.assertEqual(status, 5, "\n".join(lines))
        self.assertIn("missing  1 shard: 2", lines)
        # The merge waits for a dependency that can no longer be met (Slurm
        # cancels it within a minute); the resume replaces it at once. The
        # resume's own options replace the hold.
        output, _ = self.ardonel("submit", "--resume", run_folder,
                                 "--sbatch-option=--comment=resumed")
        self.assertIn("submitted shard 2 of", output.decode("utf-8"))
        status, lines = self.wait_for_status(run_folder)
        self.assertEqual(status, 0, "\n".join(lines))
        single = self.digitize(spills, "single.jsonl")
        self.assertEqual(read_lines(self.path("digits.jsonl")), read_lines(single))

    def test_a_spill_with_a_recorded_error_lets_the_merge_run(self):
        good = read_lines(self.generate(spills=5))
        with open(self.path("mixed.jsonl"), "wb") as stream:
            stream.write(b"\n".join(good[:2] + [json.dumps(NO_MOMENTUM_SPILL).encode()] +
                                    good[2:]) + b"\n")
        self.submit("mixed.jsonl", "--shards", "3", "-o", "digits.jsonl")
        status, lines = self.wait_for_status(self.path("digits.jsonl.run"))
        self.assertEqual(status, 0, "\n".join(lines))
        merged = read_lines(self.path("digits.jsonl"))
        self.assertIn("No momentum in hit", json.loads(merged[2].decode("utf-8"))
                      ["errors"]["Ardonel"][0])
        single = self.digitize(self.path("mixed.jsonl"), "single.jsonl", status=3)
        self.assertEqual(merged, read_lines(single))


class SlurmCancelTest(SlurmTest):

    def test_a_cancelled_task_leaves_no_part_file(self):
        run_folder, task = self.submit_endless_task()
        self.assertEqual(subprocess.call(["scancel", task]), 0)
        self.wait_for(lambda: self.task_state(task) == "CANCELLED", "the cancel")
        # The run control itself took the SIGTERM and ended with 128 + 15; a
        # shell in between would have been killed by it (0:15).
        self.assertIn("ExitCode=143:0", slurm_command(["scontrol", "show", "job", task])[1])
        self.assertEqual(self.part_files(run_folder), [])
        self.assertFalse(os.path.exists(os.path.join(run_folder, "shard.000.jsonl")))
        status, lines = self.status(run_folder)
        self.assertEqual(status, 5)
        self.assertIn("failed   1 shard: 0", lines)
        self.assertTrue(any("CANCELLED as job %s" % task in line for line in lines), lines)
