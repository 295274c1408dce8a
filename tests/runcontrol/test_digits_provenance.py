"""What plot draws a digits file against: the datacards and seed of the
manifest beside it, a warning for each option that contradicts them, and
the options, said to be assumed, where there is no manifest."""
from __future__ import absolute_import

import json
import shutil
import sys
import unittest

from ardonel_run.commands.digits_provenance import digits_provenance
from ardonel_run.kl.datacards import SHIPPED_GEOMETRY, parse_setting
from ardonel_run.run_errors import UsageError
from runcontrol_support import RunFolderTest

# Python 2.7 cannot draw: plot warns, then refuses.
PYTHON3 = sys.version_info[0] >= 3


class DigitsProvenanceTest(RunFolderTest):

    def setUp(self):
        RunFolderTest.setUp(self)
        shutil.copy(SHIPPED_GEOMETRY, self.path("cells.json"))
        self.digits = self.digitize(self.generate(spills=2), "digits.jsonl", "--seed", "7",
                                    "--set", "KLpmtGain=3000",
                                    "--geometry", self.path("cells.json"))

    def provenance(self, path=None, datacards=None, settings=(), seed=None):
        return digits_provenance(path or self.digits, datacards, None,
                                 [parse_setting(setting) for setting in settings], seed)

    def test_the_manifest_gives_the_datacards_and_seed_of_the_run(self):
        made = self.provenance()
        self.assertEqual((made.datacards["KLpmtGain"], made.seed, made.warnings), (3000, 7, []))
        self.assertEqual(made.source, "of the run (its manifest): the shipped ones but "
                                      "KLpmtGain=3000, simulation_geometry_filename=%s"
                         % json.dumps(self.path("cells.json")))

    def test_options_that_contradict_the_manifest_are_named_and_overruled(self):
        made = self.provenance(settings=["KLpmtGain=2000", "KLquantumEff=0.25"], seed=1)
        manifest = self.digits + ".manifest.json"
        self.assertEqual(made.warnings, [
            "KLpmtGain is 2000 in the options but 3000 in the run's manifest %s; drawn with "
            "the run's" % manifest,
            "simulation_geometry_filename is %s in the options but %s in the run's manifest "
            "%s; drawn with the run's" % (json.dumps(SHIPPED_GEOMETRY),
                                          json.dumps(self.path("cells.json")), manifest),
            "--seed 1 differs from the run's seed 7 in its manifest %s; the title gives the "
            "run's" % manifest])
        self.assertEqual((made.datacards["KLpmtGain"], made.seed), (3000, 7))

    def test_without_a_manifest_the_options_are_assumed_and_said_to_be(self):
        shutil.copy(self.digits, self.path("copied.jsonl"))
        for settings, seed, source in [
                ((), None, "assumed, no manifest: the shipped ones"),
                (["KLpmtGain=3000"], 7, "assumed, no manifest: the shipped ones, "
                                        "KLpmtGain=3000")]:
            made = self.provenance(self.path("copied.jsonl"), settings=settings, seed=seed)
            self.assertEqual((made.source, made.seed, made.warnings), (source, seed or 1, []))
            self.assertEqual(made.datacards["KLpmtGain"], 3000 if settings else 2000)

    def test_the_geometry_and_calibration_changed_since_the_run_are_named(self):
        calibration = self.write("calibration.json", '{"channels": []}')
        digits = self.digitize(self.generate(spills=1), "calibrated.jsonl",
                               "--geometry", self.path("cells.json"),
                               "--set", "KLcalibrationFilename=" + calibration)
        self.assertEqual(self.provenance(digits).warnings, [])
        for changed in ("cells.json", "calibration.json"):
            with open(self.path(changed), "a") as stream:
                stream.write("\n")
        self.assertEqual(self.provenance(digits).warnings, [
            "%s %s has changed since the run: its SHA-256 is not the one in the manifest %s"
            % (what, self.path(name), digits + ".manifest.json")
            for what, name in [("geometry", "cells.json"),
                               ("calibration file", "calibration.json")]])

    def test_a_manifest_edited_out_of_shape_is_refused_naming_the_member(self):
        manifest_path = self.digits + ".manifest.json"
        with open(manifest_path) as stream:
            manifest = json.load(stream)
        wrong_gain = dict(manifest["datacards"], KLpmtGain="many")
        for member, value, message in [("datacards", [], "member datacards must be an object"),
                                       ("seed", "7", "member seed must be an integer"),
                                       ("datacards", wrong_gain, "KLpmtGain")]:
            edited = dict(manifest)
            edited[member] = value
            with open(manifest_path, "w") as stream:
                json.dump(edited, stream)
            with self.assertRaises(UsageError) as raised:
                self.provenance()
            self.assertIn(message, str(raised.exception))

    def test_plot_warns_on_standard_error(self):
        _, errors = self.ardonel("plot", self.digits, "-o", self.path("digits.png"),
                                 "--seed", "3", status=0 if PYTHON3 else 2)
        self.assertIn("ardonel plot: warning: --seed 3 differs from the run's seed 7", errors)


if __name__ == "__main__":
    unittest.main()
