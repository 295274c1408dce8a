"""The reconstruction in the run control's chain: digitize --reconstruct and
reconstruct give the golden cells under every interpreter, for any --jobs,
from shards merged and from the digits alone; the datacards are checked
against both modules' keys when both run."""
from __future__ import absolute_import

import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

REPOSITORY = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                           os.pardir, os.pardir, os.pardir))
EXAMPLES = os.path.join(REPOSITORY, "share", "examples", "spills.jsonl")
REALISTIC = os.path.join(REPOSITORY, "share", "datacards-realistic.json")
GOLDEN = os.path.join(REPOSITORY, "tests", "reconstruction", "golden",
                      "examples.realistic.cells.jsonl")

# Ways of reconstructing digits, each the options of its runs, whose outputs
# are merged when there are more than one.
RECONSTRUCT_RUNS = (
    ("alone", [[]]),
    ("jobs", [["--jobs", "3"]]),
    ("jobs-per-core", [["--jobs", "0"]]),
    ("datacards-again", [["--datacards", REALISTIC]]),
    ("shards", [["--shard", "%d/3" % index] for index in range(3)]),
    ("shards-of-jobs", [["--shard", "%d/2" % index, "--jobs", "2"] for index in range(2)]),
)
# (name, whether the digits have their manifest, options, datacards the run's
# manifest holds, lines naming the contradicted KLpmtGain)
PROVENANCE_CASES = (
    ("reco-key", True, ["--set", "KLrecoNoiseOnlyCharge=20"],
     {"KLrecoNoiseOnlyCharge": 20, "KLtimeResolution": 0.15}, 0),
    ("digitizer-key", True, ["--set", "KLpmtGain=2500"], {"KLpmtGain": 2000}, 1),
    ("no-manifest", False, ["--set", "KLpmtGain=2500"], {"KLpmtGain": 2500,
                                                         "KLtimeResolution": None}, 0),
)


class ChainRuns(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="ardonel-reconstruct-")
        self.addCleanup(shutil.rmtree, self.folder)

    def path(self, name):
        return os.path.join(self.folder, name)

    def ardonel(self, *arguments):
        process = subprocess.Popen([sys.executable, "-m", "ardonel_run"] + list(arguments),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        output, errors = process.communicate()
        self.assertEqual(process.returncode, 0, errors.decode("utf-8", "replace"))
        return errors.decode("utf-8", "replace")

    def chain(self, name, *options):
        self.ardonel("digitize", EXAMPLES, "-o", self.path(name), "--quiet", "--reconstruct",
                     "--datacards", REALISTIC, *options)
        return self.path(name)

    def digits(self, name):
        self.ardonel("digitize", EXAMPLES, "-o", self.path(name), "--quiet", "--datacards",
                     REALISTIC)
        return self.path(name)

    def reconstruct(self, digits, name, *options):
        self.ardonel("reconstruct", digits, "-o", self.path(name), "--quiet", *options)
        return self.path(name)

    @staticmethod
    def read(path):
        with open(path, "rb") as stream:
            return stream.read()

    @staticmethod
    def manifest(path):
        with open(path + ".manifest.json") as stream:
            return json.load(stream)

    def assertGolden(self, path):
        with open(path, "rb") as made, open(GOLDEN, "rb") as golden:
            self.assertEqual(made.read(), golden.read())

    def test_every_way_of_running_gives_the_golden_cells(self):
        for jobs in ("1", "3"):
            self.assertGolden(self.chain("jobs%s.jsonl" % jobs, "--jobs", jobs))
        shards = [self.chain("shard%d.jsonl" % index, "--shard", "%d/3" % index)
                  for index in range(3)]
        self.ardonel("merge", "-o", self.path("merged.jsonl"), "--quiet", *shards)
        self.assertGolden(self.path("merged.jsonl"))

    def test_every_way_of_reconstructing_the_digits_gives_the_chains_bytes(self):
        chain = self.chain("chain.jsonl")
        digits = self.digits("digits.jsonl")
        for name, runs in RECONSTRUCT_RUNS:
            outputs = [self.reconstruct(digits, "%s%d.jsonl" % (name, index), *options)
                       for index, options in enumerate(runs)]
            if len(outputs) > 1:
                self.ardonel("merge", "-o", self.path(name + ".jsonl"), "--quiet", *outputs)
                outputs = [self.path(name + ".jsonl")]
            self.assertEqual(self.read(outputs[0]), self.read(chain), name)
            self.ardonel("verify", outputs[0])
            manifest = self.manifest(outputs[0])
            self.assertEqual(manifest["datacards"], self.manifest(chain)["datacards"], name)
            self.assertEqual(manifest["reconstruction"], self.manifest(chain)["reconstruction"])
            self.assertEqual(manifest["input"]["manifest"], {
                "path": digits + ".manifest.json",
                "sha256": hashlib.sha256(self.read(digits + ".manifest.json")).hexdigest()})

    def test_the_options_give_the_reconstructions_keys_and_name_a_contradiction(self):
        digits = self.digits("digits.jsonl")
        bare = self.path("bare.jsonl")
        shutil.copyfile(digits, bare)
        for name, with_manifest, options, kept, warned in PROVENANCE_CASES:
            errors = self.ardonel("reconstruct", digits if with_manifest else bare, "-o",
                                  self.path(name + ".jsonl"), *options)
            datacards = self.manifest(self.path(name + ".jsonl"))["datacards"]
            for key, value in kept.items():
                self.assertEqual(datacards.get(key), value, name)
            self.assertEqual(["KLpmtGain is 2500 in the options but 2000" in line
                              for line in errors.splitlines()].count(True), warned, name)

    def test_the_manifests_name_the_reconstruction_and_merge_keeps_it_apart(self):
        shards = [self.chain("shard%d.jsonl" % index, "--shard", "%d/2" % index)
                  for index in range(2)]
        self.ardonel("merge", "-o", self.path("merged.jsonl"), "--quiet", *shards)
        for path in shards + [self.path("merged.jsonl")]:
            with open(path + ".manifest.json") as manifest:
                record = json.load(manifest)["reconstruction"]
            self.assertEqual(record, {"module": "KLCellReconstruction", "calibration": None})
        plain = self.path("plain1.jsonl")
        self.ardonel("digitize", EXAMPLES, "-o", plain, "--quiet", "--shard", "1/2",
                     "--datacards", REALISTIC)
        process = subprocess.Popen(
            [sys.executable, "-m", "ardonel_run", "merge", "-o", self.path("mixed.jsonl"),
             shards[0], plain], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        _, errors = process.communicate()
        self.assertNotEqual(process.returncode, 0)
        self.assertIn("shards of different reconstructions", errors.decode("utf-8", "replace"))

    def test_a_failed_line_is_recorded_and_the_run_ends_with_status_3(self):
        bad = self.path("bad.jsonl")
        with open(bad, "w") as stream:
            stream.write('{"recon_events":[{"kl_event":{"kl_digits":{"kl":[{"cell":5}]}}}]}\n')
        process = subprocess.Popen(
            [sys.executable, "-m", "ardonel_run", "reconstruct", bad, "-o", self.path("out.jsonl")],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        _, errors = process.communicate()
        errors = errors.decode("utf-8", "replace")
        self.assertEqual(process.returncode, 3, errors)
        self.assertIn("ardonel reconstruct: 1 spills with recorded errors, 1 distinct message",
                      errors)
        with open(self.path("out.jsonl")) as stream:
            recorded, = json.load(stream)["errors"]["KLCellReconstruction"]
        self.assertIn('Event 0, KL digit 0 has no "pmt"', recorded)

    @unittest.skipUnless(sys.version_info[0] >= 3, "export needs Python 3")
    def test_export_gives_the_cells_table_of_the_lines(self):
        import h5py
        exported = self.path("cells.h5")
        self.ardonel("export", GOLDEN, "-o", exported, "--quiet")
        with h5py.File(exported, "r") as tables:
            rows = tables["cells/table"][:]
        expected = []
        with open(GOLDEN) as lines:
            for spill, line in enumerate(lines):
                for event, recon in enumerate(json.loads(line)["recon_events"]):
                    for cell in recon["kl_event"]["kl_cells"]["kl"]:
                        expected.append((spill, event, cell["cell"], cell["energy"],
                                         cell.get("along_ratio"), cell.get("single_pmt", -1),
                                         cell["x"], bool(cell["saturated"])))
        made = [(int(row["spill"]), int(row["event"]), int(row["cell"]), float(row["energy"]),
                 None if row["along_ratio"] != row["along_ratio"] else float(row["along_ratio"]),
                 int(row["single_pmt"]), float(row["x"]), bool(row["saturated"])) for row in rows]
        self.assertEqual(made, expected)
        self.assertTrue(any(cell[5] >= 0 for cell in expected))

    def test_the_reconstruction_keys_are_foreign_to_the_digitizer_alone(self):
        cards = self.path("cards.json")
        with open(REALISTIC) as stream:
            datacards = json.load(stream)
        datacards["simulation_geometry_filename"] = os.path.join(REPOSITORY, "share", "geometry",
                                                                 "KL.json")
        datacards["KLcalibrationFilename"] = os.path.join(REPOSITORY, "share",
                                                          "KL-calibration.json")
        datacards["KLrecoNoiseOnlyCharge"] = 20
        with open(cards, "w") as stream:
            json.dump(datacards, stream)
        alone = self.ardonel("digitize", EXAMPLES, "-o", self.path("a.jsonl"), "--datacards",
                             cards)
        self.assertIn("not read by the KL digitizer: KLrecoNoiseOnlyCharge", alone)
        both = self.ardonel("digitize", EXAMPLES, "-o", self.path("b.jsonl"), "--datacards",
                            cards, "--reconstruct")
        self.assertNotIn("KLrecoNoiseOnlyCharge", both)
        process = subprocess.Popen(
            [sys.executable, "-m", "ardonel_run", "digitize", EXAMPLES, "-o", self.path("c.jsonl"),
             "--datacards", cards, "--reconstruct", "--set", "KLrecoNoiseOnlyCharge=-1"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        _, errors = process.communicate()
        self.assertNotEqual(process.returncode, 0)
        self.assertIn("KLrecoNoiseOnlyCharge is -1", errors.decode("utf-8", "replace"))


if __name__ == "__main__":
    unittest.main()
