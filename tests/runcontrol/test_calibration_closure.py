"""The calibration closes: digits of a detector with a 2% gain
miscalibration and the shipped dead channels are calibrated, the cells are
reconstructed with the fit, and they come out as with the true constants
(those check --json reports), while the model's own constants show the
miscalibration."""
from __future__ import absolute_import, division

import json
import math
import os
import shutil
import sys
import tempfile
import unittest

from runcontrol_support import REPOSITORY, run_ardonel

REALISTIC = os.path.join(REPOSITORY, "share", "datacards-realistic.json")
# About a second of digitizing: some 4000 usable digits a channel, so that a
# cell's energy scale is fitted to about 0.1%.
SPILLS = 1500
SCALE_TOLERANCE = 0.005


def checked_run(*arguments):
    status, output, errors = run_ardonel(arguments)
    if status != 0:
        raise AssertionError("ardonel %s: exit status %d\n%s" % (" ".join(arguments), status,
                                                               errors))
    return output


def mean_and_error(values):
    mean = sum(values) / len(values)
    spread = math.sqrt(sum((value - mean) ** 2 for value in values) / (len(values) - 1))
    return mean, spread / math.sqrt(len(values))


def resolution_and_error(values):
    """The relative rms of values and its error."""
    mean, error = mean_and_error(values)
    relative = error * math.sqrt(len(values)) / mean
    return relative, relative / math.sqrt(2 * (len(values) - 1))


def _cell_energies(spill, event, simulated, recon):
    deposits = {}
    for hit in simulated["kl_hits"]:
        cell = hit["channel_id"]["cell"]
        deposits[cell] = deposits.get(cell, 0.0) + hit["energy_deposited"]
    return dict(((spill, event, cell["cell"]), (cell["energy"], deposits[cell["cell"]]))
                for cell in recon["kl_event"]["kl_cells"]["kl"]
                if cell["cell"] in deposits and not (cell["saturated"] or cell["noise_only"]))


@unittest.skipIf(sys.version_info[0] < 3, "calibrate needs Python 3")
class CalibrationClosureTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="ardonel-closure-")
        spills, cls.digits, fitted = (os.path.join(cls.folder, name) for name in (
            "spills.jsonl", "digits.jsonl", "fitted.json"))
        checked_run("generate", "-o", spills, "--spills", str(SPILLS), "--seed", "32")
        checked_run("digitize", spills, "-o", cls.digits, "--datacards", REALISTIC, "--quiet")
        cls.truth = json.loads(checked_run("check", "--datacards", REALISTIC,
                                           "--json").decode("utf-8"))
        checked_run("calibrate", cls.digits, "-o", fitted, "--quiet")
        with open(fitted) as stream:
            cls.fitted = json.load(stream)
        true_constants = os.path.join(cls.folder, "true.json")
        with open(true_constants, "w") as stream:
            json.dump({"channels": [dict((name, channel[name]) for name in
                                         ("cell", "pmt", "gain", "dead"))
                                    for channel in cls.truth["channels"]]}, stream)
        constants = (("fitted", fitted), ("true", true_constants), ("model", None))
        cls.energies = dict((name, cls._reconstructed(name, calibration))
                            for name, calibration in constants)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    @classmethod
    def _reconstructed(cls, name, calibration):
        """{(spill, event, cell): (reconstructed energy, deposited energy)}
        of every cell with a deposit, neither saturated nor of noise alone,
        reconstructed with the calibration file (None: the model's
        constants)."""
        cells = os.path.join(cls.folder, name + "-cells.jsonl")
        settings = [] if calibration is None else ["--set",
                                                   "KLrecoCalibrationFilename=" + calibration]
        checked_run("reconstruct", cls.digits, "-o", cells, "--datacards", REALISTIC,
                    "--quiet", *settings)
        energies = {}
        with open(cells) as stream:
            for spill, line in enumerate(stream):
                document = json.loads(line)
                for event, (simulated, recon) in enumerate(zip(document["mc_events"],
                                                               document["recon_events"])):
                    energies.update(_cell_energies(spill, event, simulated, recon))
        return energies

    def _cell_scales(self, name):
        """{cell: (mean, error)} of the energy with constants name over the
        energy with the true constants, event by event."""
        ratios = {}
        for key, (energy, _) in self.energies["true"].items():
            ratios.setdefault(key[2], []).append(self.energies[name][key][0] / energy)
        return dict((cell, mean_and_error(values)) for cell, values in ratios.items())

    def test_every_fitted_gain_is_within_three_errors_of_the_true_one(self):
        true_gains = dict(((channel["cell"], channel["pmt"]), channel["gain"])
                          for channel in self.truth["channels"])
        fitted = [entry for entry in self.fitted["channels"] if "gain" in entry]
        self.assertEqual(len(fitted), 62)
        for entry in fitted:
            pull = (entry["gain"] - true_gains[(entry["cell"], entry["pmt"])]) / entry[
                "gain_error"]
            self.assertLess(abs(pull), 3.0, entry)

    def test_every_cells_energy_scale_is_the_true_constants_within_half_a_percent(self):
        scales = self._cell_scales("fitted")
        self.assertEqual(sorted(scales), list(range(32)))
        for cell, (scale, error) in scales.items():
            self.assertLess(abs(scale - 1.0), SCALE_TOLERANCE, cell)
            # Precise enough to tell a miscalibrated cell.
            self.assertLess(error, SCALE_TOLERANCE / 5, cell)

    def test_the_resolution_is_that_of_the_true_constants(self):
        resolutions = dict(
            (name, resolution_and_error([energy / deposit for energy, deposit in
                                         self.energies[name].values()]))
            for name in ("fitted", "true"))
        (fitted, error), (true, _) = resolutions["fitted"], resolutions["true"]
        self.assertLess(abs(fitted - true), error, resolutions)

    def test_the_models_constants_show_the_miscalibration(self):
        scales = [scale for scale, _ in self._cell_scales("model").values()]
        rms = math.sqrt(sum((scale - 1.0) ** 2 for scale in scales) / len(scales))
        # A 2% spread per channel, the shipped file's gains on top of it.
        self.assertGreater(rms, 0.01)
        self.assertGreater(sum(abs(scale - 1.0) > SCALE_TOLERANCE for scale in scales), 16)


if __name__ == "__main__":
    unittest.main()
