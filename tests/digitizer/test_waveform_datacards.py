"""The waveform datacards of share/ through the run control: the same bytes
with one job and with three, sharded and merged, and under either
interpreter, every waveform effect on (golden/*.waveform.digits.jsonl, see
golden/README.md); and the committed records read as the digitizer's README
says a digit is read from them."""
from __future__ import absolute_import

import json
import os
import shutil
import tempfile
import unittest

import test_realistic_datacards as realistic

WAVEFORM = os.path.join(realistic.SHARE, "datacards-waveform.json")
INPUTS = [(path, golden.replace(".realistic.", ".waveform."))
          for path, golden in realistic.INPUTS]


def pedestals():
    """The pedestal of each channel the calibration gives one, else the
    board's."""
    with open(WAVEFORM) as stream:
        board = json.load(stream)["V1724_Pedestal"]
    with open(realistic.CALIBRATION) as stream:
        entries = json.load(stream)["channels"]
    own = dict(((entry["cell"], entry["pmt"]), entry["pedestal"])
               for entry in entries if "pedestal" in entry)
    return lambda cell, pmt: own.get((cell, pmt), board)


class WaveformDatacardsTest(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="ardonel-waveform-")
        self.addCleanup(shutil.rmtree, self.folder)
        with open(WAVEFORM) as stream:
            self.cards = json.load(stream)

    def digitize(self, input_path, name, *options):
        output = os.path.join(self.folder, name)
        status, errors = realistic.run_control(
            ["digitize", input_path, "-o", output, "--quiet", "--datacards", WAVEFORM, "--set",
             "KLcalibrationFilename=" + realistic.CALIBRATION] + list(options))
        self.assertEqual(0, status, "exit status %d, standard error:\n%s" % (status, errors))
        return output

    def assert_golden(self, path, golden_name, how):
        self.assertTrue(realistic.read_bytes(path) ==
                        realistic.read_bytes(os.path.join(realistic.GOLDEN, golden_name)),
                        "%s differs from golden/%s" % (how, golden_name))

    def test_jobs_and_shards_give_the_committed_bytes(self):
        for input_path, golden_name in INPUTS:
            self.assert_golden(self.digitize(input_path, "one.jsonl"), golden_name, "one job")
            self.assert_golden(self.digitize(input_path, "three.jsonl", "--jobs", "3"),
                               golden_name, "--jobs 3")
        input_path, golden_name = INPUTS[0]
        shards = [self.digitize(input_path, "shard%d.jsonl" % shard, "--shard", "%d/3" % shard)
                  for shard in range(3)]
        merged = os.path.join(self.folder, "merged.jsonl")
        status, errors = realistic.run_control(["merge"] + shards + ["-o", merged])
        self.assertEqual(0, status, errors)
        self.assert_golden(merged, golden_name, "three shards merged")

    def test_each_committed_digit_is_read_from_its_samples(self):
        pedestal_of = pedestals()
        counts = {"digits": 0, "saturated": 0, "events": 0}
        for _, golden_name in INPUTS:
            with open(os.path.join(realistic.GOLDEN, golden_name)) as stream:
                for line in stream:
                    document = json.loads(line)
                    for mc, event in zip(document["mc_events"], document["recon_events"]):
                        digits = event["kl_event"]["kl_digits"]["kl"]
                        # Only channels with hits are sampled, at most two per hit.
                        self.assertLessEqual(len(digits), 2 * len(mc["kl_hits"]))
                        counts["events"] += 1
                        for digit in digits:
                            self.check_digit(digit, pedestal_of(digit["cell"], digit["pmt"]),
                                             counts)
        for what, count in counts.items():
            self.assertGreater(count, 0, what)

    def check_digit(self, digit, pedestal, counts):
        cards = self.cards
        samples = digit["samples"]
        self.assertEqual(len(samples), cards["V1724_Samples"])
        self.assertTrue(all(0 <= sample <= cards["V1724_ADC_Range_Max"] for sample in samples))
        start = cards["V1724_Integration_Start"]
        window = samples[start:start + cards["V1724_Integration_Length"]]
        above = [sample - pedestal for sample in window]
        self.assertEqual(digit["charge_pm"], sum(above))
        self.assertEqual(digit["charge_mm"], sum(above))
        self.assertEqual(digit["saturated"], int(cards["V1724_ADC_Range_Max"] in window))
        # Zero suppression; the one channel with a threshold of its own has
        # the board's.
        self.assertGreater(max(above), cards["V1724_Zero_Suppression_Threshold"])
        self.assertIn("time", digit)
        counts["digits"] += 1
        counts["saturated"] += digit["saturated"]


if __name__ == "__main__":
    unittest.main()
