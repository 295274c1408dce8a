"""The realistic datacards of share/ through the run control, as a user runs
them: the same bytes with one job and with three, sharded and merged, and
under either interpreter, since both compare with the same committed outputs
(golden/*.realistic.digits.jsonl, see golden/README.md)."""
from __future__ import absolute_import

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.normpath(os.path.join(HERE, os.pardir, os.pardir))
SHARE = os.path.join(REPOSITORY, "share")
REALISTIC = os.path.join(SHARE, "datacards-realistic.json")
# The run control hands the module the calibration file by an absolute name.
CALIBRATION = os.path.join(SHARE, "KL-calibration.json")
GOLDEN = os.path.join(HERE, "golden")
# Each input with its committed output: the shipped examples, and the run
# control's file of 100 hits per event, whose crowded cells saturate.
INPUTS = [(os.path.join(SHARE, "examples", "spills.jsonl"), "examples.realistic.digits.jsonl"),
          (os.path.join(REPOSITORY, "tests", "runcontrol", "golden", "hits100.jsonl"),
           "hits100.realistic.digits.jsonl")]


def run_control(arguments):
    """(exit status, standard error) of the run control, on this
    interpreter, with the importable tree of the test's own."""
    environment = dict(os.environ)
    environment["PYTHONPATH"] = os.pathsep.join(
        [environment.get("PYTHONPATH", ""), os.path.join(REPOSITORY, "src", "runcontrol")])
    process = subprocess.Popen([sys.executable, "-m", "ardonel_run"] + list(arguments),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment)
    _, errors = process.communicate()
    return process.returncode, errors.decode("utf-8", "replace")


def read_bytes(path):
    with open(path, "rb") as stream:
        return stream.read()


class RealisticDatacardsTest(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="ardonel-realistic-")
        self.addCleanup(shutil.rmtree, self.folder)

    def run_ok(self, *arguments):
        status, errors = run_control(arguments)
        self.assertEqual(0, status, "exit status %d, standard error:\n%s" % (status, errors))

    def digitize(self, input_path, name, *options):
        output = os.path.join(self.folder, name)
        self.run_ok("digitize", input_path, "-o", output, "--quiet", "--datacards", REALISTIC,
                    "--set", "KLcalibrationFilename=" + CALIBRATION, *options)
        return output

    def assert_golden(self, path, golden_name, how):
        # assertEqual on the whole file would print all of it.
        self.assertTrue(read_bytes(path) == read_bytes(os.path.join(GOLDEN, golden_name)),
                        "%s differs from golden/%s" % (how, golden_name))

    def test_one_job_and_three_give_the_committed_bytes(self):
        for input_path, golden_name in INPUTS:
            self.assert_golden(self.digitize(input_path, "one.jsonl"), golden_name, "one job")
            self.assert_golden(self.digitize(input_path, "three.jsonl", "--jobs", "3"),
                               golden_name, "--jobs 3")

    def test_shards_merged_give_the_committed_bytes(self):
        input_path, golden_name = INPUTS[0]
        shards = [self.digitize(input_path, "shard%d.jsonl" % shard, "--shard", "%d/3" % shard)
                  for shard in range(3)]
        merged = os.path.join(self.folder, "merged.jsonl")
        self.run_ok("merge", *(shards + ["-o", merged]))
        self.assert_golden(merged, golden_name, "three shards merged")

    def test_the_committed_digits_show_every_effect_and_no_dead_channel(self):
        with open(CALIBRATION) as stream:
            dead = set((entry["cell"], entry["pmt"]) for entry in json.load(stream)["channels"]
                       if entry.get("dead"))
        counts = {"digits": 0, "noise alone": 0, "saturated": 0, "timed": 0}
        for _, golden_name in INPUTS:
            with open(os.path.join(GOLDEN, golden_name)) as stream:
                for line in stream:
                    for event in json.loads(line)["recon_events"]:
                        for digit in event["kl_event"]["kl_digits"]["kl"]:
                            self.check_digit(digit, dead, counts)
        for what, count in counts.items():
            self.assertGreater(count, 0, what)

    def check_digit(self, digit, dead, counts):
        self.assertNotIn((digit["cell"], digit["pmt"]), dead)
        self.assertIn(digit["saturated"], (0, 1))
        self.assertLessEqual(digit["charge_pm"], 16383 - 97)
        photoelectrons = sum(link["npe"] for link in digit["hits"])
        # Only photoelectrons give a time: the generated hits come 10 to 15 ns
        # or a little more after the start, and their light takes up to 6 ns
        # along a cell.
        self.assertEqual(photoelectrons > 0, "time" in digit)
        if "time" in digit:
            self.assertTrue(5 < digit["time"] < 30, digit["time"])
        counts["digits"] += 1
        counts["noise alone"] += not digit["hits"]
        counts["saturated"] += digit["saturated"]
        counts["timed"] += "time" in digit


if __name__ == "__main__":
    unittest.main()
