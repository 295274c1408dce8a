"""./ardonel calibrate: gains and attenuation fitted from simulated and from
recorded digits, held against the gains a run applied (check --json) and
the datacards' attenuation; the refusals; the file as the digitizer reads
it back."""
from __future__ import absolute_import, division

import hashlib
import json
import math
import os
import shutil
import sys
import tempfile
import unittest

from ardonel_run.kl.datacards import load_datacards
from runcontrol_support import REPOSITORY, RunFolderTest, run_ardonel

REALISTIC = os.path.join(REPOSITORY, "share", "datacards-realistic.json")
# The channels the shipped calibration file calls dead.
DEAD = [(4, 1), (19, 0)]


def pulls(fitted, truth):
    """(fitted - true) / error of every channel with a fitted gain."""
    true_gains = dict(((channel["cell"], channel["pmt"]), channel["gain"])
                      for channel in truth["channels"])
    return [(entry["gain"] - true_gains[(entry["cell"], entry["pmt"])]) / entry["gain_error"]
            for entry in fitted["channels"] if "gain_error" in entry]


def mean_and_rms(values):
    mean = sum(values) / len(values)
    return mean, math.sqrt(sum((value - mean) ** 2 for value in values) / len(values))


@unittest.skipIf(sys.version_info[0] < 3, "calibrate needs Python 3")
class FitCellTest(unittest.TestCase):

    def test_charges_without_spread_give_back_the_parameters_they_were_made_with(self):
        import numpy
        from ardonel_run.kl.calibration_fit import (Attenuation, ChannelSamples,
                                                    ModelConstants, fit_cell)
        constants = ModelConstants(load_datacards(REALISTIC))
        truth = Attenuation(3000.0, 150.0, 0.6, 0.4)
        places = numpy.linspace(5.0, 995.0, 60)
        energies = numpy.column_stack([numpy.full(60, 12.0), numpy.full(60, 3.0)])
        samples = []
        for pmt, gain in ((0, 1.1), (1, 0.9)):
            distances = numpy.column_stack([places, places + 40.0])
            if pmt:
                distances = 1000.0 - distances
            charges = constants.mean_counts(energies, distances, truth, gain)
            samples.append(ChannelSamples(pmt, charges, energies, distances, 4.0))
        fit = fit_cell(7, samples, constants)
        self.assertEqual([channel.pmt for channel in fit.channels], [0, 1])
        for fitted, expected in zip([channel.gain for channel in fit.channels] + list(
                fit.attenuation), [1.1, 0.9] + list(truth)):
            self.assertAlmostEqual(fitted, expected, delta=1e-6 * expected)
        self.assertLess(fit.chi2, 1e-6)
        self.assertEqual(fit.at_bound, [])

    def test_a_place_known_to_a_gaussian_error_gets_the_light_averaged_over_it(self):
        import numpy
        from ardonel_run.kl.calibration_fit import ModelConstants
        datacards = load_datacards(REALISTIC)
        smeared, exact = ModelConstants(datacards, 40.0), ModelConstants(datacards)
        places = numpy.array([[100.0], [400.0]])
        errors = numpy.random.RandomState(4).normal(0.0, 40.0, (1, 200000))
        averaged = exact.hit_counts(numpy.ones_like(errors), places + errors).mean(axis=1)
        expected = smeared.hit_counts(numpy.ones((2, 1)), places)[:, 0]
        for mean, value in zip(averaged, expected):
            self.assertAlmostEqual(mean / value, 1.0, delta=1e-3)
        self.assertGreater(expected[0] / exact.hit_counts(numpy.ones((1, 1)), places[:1])[0, 0],
                           1.005)


def checked_run(*arguments):
    """(standard output, standard error) of a run that must succeed."""
    status, output, errors = run_ardonel(arguments)
    if status != 0:
        raise AssertionError("ardonel %s: exit status %d\n%s" % (" ".join(arguments), status,
                                                               errors))
    return output, errors


@unittest.skipIf(sys.version_info[0] < 3, "calibrate needs Python 3")
class SimulatedCalibrationTest(unittest.TestCase):
    """One realistic run (2% miscalibration, the shipped dead channels),
    calibrated once for every test."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="ardonel-calibrate-")
        spills = os.path.join(cls.folder, "spills.jsonl")
        cls.digits = os.path.join(cls.folder, "digits.jsonl")
        cls.fitted_path = os.path.join(cls.folder, "fitted.json")
        checked_run("generate", "-o", spills, "--spills", "300", "--events", "10", "--hits",
                    "10", "--seed", "21")
        checked_run("digitize", spills, "-o", cls.digits, "--datacards", REALISTIC, "--quiet")
        output, _ = checked_run("check", "--datacards", REALISTIC, "--json")
        cls.truth = json.loads(output.decode("utf-8"))
        _, cls.errors = checked_run("calibrate", cls.digits, "-o", cls.fitted_path, "--plot",
                                    os.path.join(cls.folder, "fits.png"))
        with open(cls.fitted_path) as stream:
            cls.fitted = json.load(stream)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_every_gain_is_within_three_errors_of_the_true_one(self):
        found = pulls(self.fitted, self.truth)
        self.assertEqual(len(found), 64 - len(DEAD))
        self.assertLess(max(abs(pull) for pull in found), 3.0, found)
        mean, rms = mean_and_rms(found)
        # The errors are the spread of the gains, neither more nor less.
        self.assertLess(abs(mean), 0.5)
        self.assertTrue(0.7 < rms < 1.3, rms)

    def test_every_cell_finds_the_datacards_attenuation_with_a_fit_of_unit_chi2(self):
        datacards = load_datacards(REALISTIC)
        expected = {"long": datacards["KLattLengthLong"], "short": datacards["KLattLengthShort"],
                    "long_weight": datacards["KLattLengthLongNorm"],
                    "short_weight": datacards["KLattLengthShortNorm"]}
        self.assertEqual([cell["cell"] for cell in self.fitted["cells"]], list(range(32)))
        # The shape's errors are the fit's parabolic ones: at this size of
        # sample they cover about 1.3 times too little (the lengths' pulls
        # have an rms of 1.2 to 1.4), hence 5 of them.
        for cell in self.fitted["cells"]:
            for name, value in expected.items():
                self.assertLess(abs(cell["attenuation"][name] - value),
                                5 * cell["attenuation_error"][name], (cell["cell"], name))
            fit = cell["fit"]
            self.assertLess(abs(fit["chi2"] / fit["ndf"] - 1), 5 * math.sqrt(2.0 / fit["ndf"]),
                            cell)
            self.assertEqual(fit["at_bound"], [])

    def test_the_file_keeps_the_runs_dead_channels_and_board_and_names_its_digits(self):
        channels = self.fitted["channels"]
        self.assertEqual([(entry["cell"], entry["pmt"]) for entry in channels],
                         [(cell, pmt) for cell in range(32) for pmt in (0, 1)])
        self.assertEqual([(entry["cell"], entry["pmt"]) for entry in channels
                          if entry.get("dead")], DEAD)
        by_channel = dict(((entry["cell"], entry["pmt"]), entry) for entry in channels)
        self.assertEqual(by_channel[(9, 0)]["pedestal"], 104)
        self.assertEqual(by_channel[(13, 1)]["threshold"], 20)
        self.assertNotIn("gain", by_channel[(4, 1)])
        with open(self.digits, "rb") as stream:
            digest = hashlib.sha256(stream.read()).hexdigest()
        self.assertIn("from 300 spills of %s (%d bytes, SHA-256 %s), simulated digits"
                      % (self.digits, os.path.getsize(self.digits), digest),
                      self.fitted["description"])

    def test_the_digitizer_takes_the_file_and_applies_its_gains(self):
        settings = ("--datacards", REALISTIC, "--set", "KLgainMiscalibrationSpread=0",
                    "--set", "KLcalibrationFilename=" + self.fitted_path)
        output, _ = checked_run("check", "--json", *settings)
        applied = json.loads(output.decode("utf-8"))["channels"]
        self.assertEqual([channel["gain"] for channel in applied if not channel["dead"]],
                         [entry["gain"] for entry in self.fitted["channels"]
                          if not entry.get("dead")])

    def test_the_figure_is_drawn(self):
        with open(os.path.join(self.folder, "fits.png"), "rb") as stream:
            self.assertEqual(stream.read(8), b"\x89PNG\r\n\x1a\n")
        self.assertIn("figure", self.errors)


@unittest.skipIf(sys.version_info[0] < 3, "calibrate needs Python 3")
class GatedCalibrationTest(RunFolderTest):

    def test_deposits_whose_light_misses_the_gate_add_no_charge_to_the_model(self):
        # A gate that closes at 17 ns drops the light of many of the hits
        # (at 10 to 16 ns, 0 to 6 ns from a PMT): counted, they would leave
        # the fit a chi2 of some 16 per degree of freedom.
        spills = self.path("gated.jsonl")
        self.ardonel("generate", "-o", spills, "--spills", "300", "--events", "10", "--hits",
                     "10", "--seed", "21")
        digits = self.digitize(spills, "gated-digits.jsonl", "--datacards", REALISTIC, "--set",
                               "KLtimeWindowEnd=17")
        output, _ = self.ardonel("check", "--datacards", REALISTIC, "--json")
        fitted_path = self.path("fitted.json")
        self.ardonel("calibrate", digits, "-o", fitted_path, "--quiet")
        with open(fitted_path) as stream:
            fitted = json.load(stream)
        for cell in fitted["cells"]:
            fit = cell["fit"]
            self.assertLess(abs(fit["chi2"] / fit["ndf"] - 1), 5 * math.sqrt(2.0 / fit["ndf"]),
                            cell)
        found = pulls(fitted, json.loads(output.decode("utf-8")))
        self.assertEqual(len(found), 62)
        self.assertLess(max(abs(pull) for pull in found), 4.0, found)


@unittest.skipIf(sys.version_info[0] < 3, "calibrate needs Python 3")
class RecordedCalibrationTest(RunFolderTest):

    def test_the_error_of_a_time_place_is_the_one_the_fit_takes(self):
        # The error depends on the photoelectrons at each PMT (the time's
        # stochastic term), so each offset is a pull on its own error.
        from ardonel_run.commands.calibrate import photoelectrons_at, time_place_sigma
        from ardonel_run.kl.geometry import distance, kl_cells
        datacards = load_datacards(REALISTIC)
        cells = dict((cell.number, cell)
                     for cell in kl_cells(datacards["simulation_geometry_filename"]))
        spills = self.path("line.jsonl")
        self.ardonel("generate", "-o", spills, "--spills", "300", "--hits", "1", "--energy",
                     "40", "--seed", "3")
        pulls_found = []
        with open(self.digitize(spills, "line-digits.jsonl", "--datacards", REALISTIC)) as lines:
            for line in lines:
                document = json.loads(line)
                for simulated, recon in zip(document["mc_events"], document["recon_events"]):
                    hit = simulated["kl_hits"][0]
                    cell = cells[hit["channel_id"]["cell"]]
                    times = dict((digit["pmt"], digit["time"]) for digit in
                                 recon["kl_event"]["kl_digits"]["kl"]
                                 if digit["cell"] == cell.number)
                    if len(times) == 2:
                        place = [hit["position"][axis] for axis in "xyz"]
                        counts = [photoelectrons_at(datacards, 40.0, distance(place, pmt))
                                  for pmt in cell.pmts]
                        # PMT 0 lies at the cell's low x.
                        offset = (times[1] - times[0]) / 2 * 170.0 + hit["position"]["x"]
                        pulls_found.append(offset / time_place_sigma(datacards, counts))
        _, rms = mean_and_rms(pulls_found)
        self.assertLess(abs(rms - 1), 3 / math.sqrt(2 * len(pulls_found)) + 0.01,
                        (rms, len(pulls_found)))

    def test_a_known_deposit_and_the_time_place_give_the_gains(self):
        spills = self.path("beam.jsonl")
        self.ardonel("generate", "-o", spills, "--spills", "600", "--hits", "1", "--energy",
                     "40", "--seed", "8")
        digits = self.digitize(spills, "beam-digits.jsonl", "--datacards", REALISTIC,
                               "--drop", "mc_events")
        output, _ = self.ardonel("check", "--datacards", REALISTIC, "--json")
        truth = json.loads(output.decode("utf-8"))
        fitted_path = self.path("fitted.json")
        _, errors = self.ardonel("calibrate", digits, "-o", fitted_path, "--energy", "40")
        # The partners of the dead channels have no place.
        for cell, pmt in ((4, 0), (19, 1)):
            self.assertIn("warning: cell %d PMT %d keeps the model's gain" % (cell, pmt), errors)
        with open(fitted_path) as stream:
            fitted = json.load(stream)
        found = pulls(fitted, truth)
        self.assertEqual(len(found), 60)
        self.assertLess(max(abs(pull) for pull in found), 3.5, found)
        self.assertIn("recorded digits of 40 MeV deposits", fitted["description"])


@unittest.skipIf(sys.version_info[0] < 3, "calibrate needs Python 3")
class RefusalTest(RunFolderTest):

    def test_refusals_name_what_is_wrong_and_write_nothing(self):
        few = self.path("few.jsonl")
        self.ardonel("generate", "-o", few, "--spills", "30", "--cells", "0-3", "--seed", "2")
        few_digits = self.digitize(few, "few-digits.jsonl")
        no_hits = self.digitize(few, "no-hits.jsonl", "--drop", "mc_events")
        cases = [
            ("channels without digits", [few_digits],
             "in 56 channels: cell 4 PMT 0 (0), cell 4 PMT 1 (0), cell 5 PMT 0 (0)"),
            ("a fraction of them", [few_digits, "--min-digits", "100000"],
             "fewer than --min-digits 100000 clear of the threshold and the range, in 64 "
             "channels: cell 0 PMT 0 ("),
            ("recorded digits without a deposit", [no_hits],
             "carry no KL hits: for recorded data give the deposit of each cell with "
             "--energy MEV"),
            ("a deposit without times", [no_hits, "--energy", "40"],
             "the run's datacards have no KLfibreLightSpeed: its digits carry no time"),
            ("no deposit", [no_hits, "--energy", "0"], "--energy needs a deposit above 0 MeV"),
            ("a figure of no known format", [few_digits, "--plot", self.path("fits.gif")],
             "must end in .png, .pdf or .svg"),
        ]
        for name, arguments, message in cases:
            _, errors = self.ardonel("calibrate", "-o", self.path("fitted.json"), *arguments,
                                     status=2)
            self.assertIn(message, errors, name)
            self.assertEqual(len(errors.splitlines()), 1, name)
            self.assertFalse(os.path.exists(self.path("fitted.json")), name)


@unittest.skipUnless(sys.version_info[0] < 3, "the refusals of Python 2.7")
class UnderPythonTwoTest(RunFolderTest):

    def test_calibrate_refuses_in_one_line(self):
        _, errors = self.ardonel("calibrate", "digits.jsonl", "-o", self.path("fitted.json"),
                                 status=2)
        self.assertEqual(errors, "ardonel calibrate: calibrate needs Python 3 with numpy and "
                                 "scipy, which Python 2.7 lacks here; run it under Python 3 "
                                 "(./ardonel calibrate ..., without --python 2.7)\n")


if __name__ == "__main__":
    unittest.main()
