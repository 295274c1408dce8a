"""./ardonel plot --performance: a scan of cells whose energies and places are
smeared by known amounts gives those amounts back, in the closing line and
on the figure, the cells of one PMT alone left out of the fit."""
from __future__ import absolute_import, division

import json
import math
import random
import re
import sys
import unittest

from runcontrol_support import RunFolderTest

ENERGIES_MEV = (2.0, 5.0, 10.0, 20.0, 40.0, 80.0)
# The terms the energies are smeared with, as fractions (E in GeV).
A, B, C = 0.01, 0.05, 0.0005
RATIO_SIGMA_MM, TIME_SIGMA_MM = 60.0, 25.0
EVENTS_PER_ENERGY = 1500


def smeared_spill(generator, energies, cell=5):
    """A spill of one-hit events on cell, the hit at a random place along
    it (x from PMT 1 at 500 mm to PMT 0 at -500 mm), and its reconstructed
    cell with the energy and places smeared; every tenth event is of one
    PMT alone, its energy anywhere within 50%, which the fit leaves out."""
    simulated, recon = [], []
    for index, energy in enumerate(energies):
        x = generator.uniform(-490.0, 490.0)
        gev = energy / 1000.0
        sigma = math.sqrt(A ** 2 / gev + B ** 2 + (C / gev) ** 2)
        simulated.append({"kl_hits": [{"channel_id": {"cell": cell}, "energy_deposited": energy,
                                       "position": {"x": x, "y": -315.0, "z": 0.0},
                                       "time": 10.0, "momentum": {"x": 0, "y": 0, "z": 1}}]})
        if index % 10 == 0:
            recon.append({"kl_event": {"kl_cells": {"kl": [{
                "cell": cell, "energy": energy * generator.uniform(0.5, 1.5), "pmts": 1,
                "single_pmt": 0, "saturated": 0, "noise_only": 0}]}}})
            continue
        # The place toward PMT 0, at x = -500, is -x.
        recon.append({"kl_event": {"kl_cells": {"kl": [{
            "cell": cell, "energy": energy * generator.gauss(1.0, sigma), "pmts": 2,
            "along_ratio": -x + generator.gauss(0.0, RATIO_SIGMA_MM),
            "along_time": -x + generator.gauss(0.0, TIME_SIGMA_MM),
            "saturated": 0, "noise_only": 0}]}}})
    return {"mc_events": simulated, "recon_events": recon}


@unittest.skipIf(sys.version_info[0] < 3, "plot --performance needs Python 3")
class PerformancePlotTest(RunFolderTest):

    def test_the_terms_and_place_resolutions_it_was_smeared_with_come_back(self):
        generator = random.Random(3)
        events = [energy for energy in ENERGIES_MEV for _ in range(EVENTS_PER_ENERGY)]
        generator.shuffle(events)
        cells = self.path("cells.jsonl")
        with open(cells, "w") as stream:
            for first in range(0, len(events), 100):
                stream.write(json.dumps(smeared_spill(generator, events[first:first + 100]))
                             + "\n")
        figure = self.path("performance.png")
        _, errors = self.ardonel("plot", "--performance", cells, "-o", figure)
        found = re.search(r"a = ([\d.]+) \+- ([\d.]+) % sqrt\(GeV\), b = ([\d.]+) \+- ([\d.]+) "
                          r"%, c = ([\d.]+) \+- ([\d.]+) % GeV .*; place rms ratio ([\d.]+) mm, "
                          r"time ([\d.]+) mm", errors)
        self.assertIsNotNone(found, errors)
        values = [float(value) for value in found.groups()]
        for (value, error), expected in zip([values[0:2], values[2:4], values[4:6]],
                                            (A, B, C)):
            self.assertLess(abs(value - 100 * expected), 3 * error + 1e-9, errors)
        for value, expected in ((values[6], RATIO_SIGMA_MM), (values[7], TIME_SIGMA_MM)):
            self.assertLess(abs(value - expected), 0.05 * expected, errors)
        with open(figure, "rb") as stream:
            self.assertEqual(stream.read(8), b"\x89PNG\r\n\x1a\n")

    def test_a_reconstructed_run_is_drawn_with_the_chains_datacards_of_its_manifest(self):
        spills = self.path("scan.jsonl")
        self.ardonel("generate", "-o", spills, "--spills", "200", "--hits", "1", "--energy",
                     "5,10,20,40", "--seed", "4")
        calibration = self.write("constants.json", '{"channels": []}')
        cells = self.digitize(spills, "cells.jsonl", "--reconstruct", "--set",
                              "KLrecoCalibrationFilename=" + calibration)
        for arguments in (("plot", "--performance", cells, "-o", self.path("cells.png")),
                          ("calibrate", cells, "-o", self.path("fitted.json"), "--min-digits",
                           "10")):
            _, errors = self.ardonel(*arguments)
            self.assertNotIn("unknown datacards key", errors)

    def test_a_file_without_cells_or_too_few_events_is_refused(self):
        spills = self.generate(spills=2)
        cells = self.digitize(spills, "cells.jsonl", "--reconstruct")
        before = self.files()
        for path, message in ((spills, "holds no reconstructed KL cell with a deposit"),
                              (cells, "give no energy point of 20 events or more: draw the "
                                      "performance of a scan")):
            _, errors = self.ardonel("plot", "--performance", path, "-o",
                                     self.path("performance.png"), status=2)
            self.assertIn(message, errors)
            self.assertEqual(self.files(), before)


if __name__ == "__main__":
    unittest.main()
