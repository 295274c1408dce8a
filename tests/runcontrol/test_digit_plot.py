"""The figure of a digits file: which digits it counts among the documents a
digitizing run writes, the PNG it draws under Python 3, and the plain refusal
under Python 2.7."""
from __future__ import absolute_import, division, print_function

import io
import json
import os
import shutil
import sys
import tempfile
import unittest

from ardonel_run import digit_plot

PYTHON3 = sys.version_info[0] >= 3
UNAVAILABLE_MESSAGE = ("plotting needs Python 3 with matplotlib (Debian's python3-matplotlib, "
                       "installed by scripts/setup)")
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def digit(cell, pmt, adc):
    return {"cell": cell, "charge_mm": adc, "charge_pm": adc,
            "kl_key": "KLChannelKey {0} {1} kl".format(cell, pmt),
            "part_event_number": 0, "phys_event_number": 0, "pmt": pmt}


def recon_event(*digits):
    return {"kl_event": {"kl_digits": {"kl": list(digits)}}}


def spill(*events):
    return json.dumps({"daq_event_type": "physics_event", "recon_events": list(events)})


# Five good digits in cells 3, 7 and 31, among documents and digits of every
# shape a reader must step over.
FIXTURE_LINES = [
    spill(recon_event(digit(3, 0, 1310), digit(3, 1, 1200)), recon_event(digit(7, 0, 11))),
    json.dumps({"errors": {"Ardonel": "no geometry for cell 40"}}),
    "",
    spill({"kl_event": None}, {"tof_event": {}}, recon_event(digit(7, 1, 900)),
          recon_event(digit(31, 0, 4000),
                      dict(digit(12, 0, 500), cell="12"),
                      dict(digit(13, 2, 500)),
                      dict(digit(14, 1, 500), charge_pm=True),
                      dict(digit(15, 0, 500), charge_pm=float("nan")),
                      {"cell": 16, "pmt": 0},
                      "KLChannelKey 17 0 kl")),
    json.dumps({"recon_events": "none"}),
    json.dumps({"recon_events": [{"kl_event": {"kl_digits": {"kl": {"cell": 18}}}}]}),
    json.dumps([digit(19, 0, 500)]),
    "{\"recon_events\": [",
]
FIXTURE_SUMMARY = {"spills": 5, "error_spills": 1, "digits": 5, "cells": 3}


class DigitFileTest(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="digit_plot_test")
        self.figure_path = os.path.join(self.folder, "digits.png")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def digits_file(self, lines):
        path = os.path.join(self.folder, "run_0042.jsonl")
        with io.open(path, "w", encoding="utf-8") as digits_file:
            digits_file.write(u"".join(line + u"\n" for line in lines))
        return path


class DigitReadingTest(DigitFileTest):

    def test_only_well_formed_digits_of_spill_documents_count(self):
        sample = digit_plot.read_digit_sample(self.digits_file(FIXTURE_LINES))
        self.assertEqual(FIXTURE_SUMMARY, sample.summary())
        self.assertEqual([(3, 0, 1310), (3, 1, 1200), (7, 0, 11), (7, 1, 900), (31, 0, 4000)],
                         list(zip(sample.cells, sample.pmts, sample.adc_counts)))


@unittest.skipUnless(PYTHON3, "matplotlib is installed for Python 3 only")
class DigitFigureTest(DigitFileTest):

    def png_pixels(self):
        import matplotlib.image
        with open(self.figure_path, "rb") as figure_file:
            self.assertEqual(PNG_SIGNATURE, figure_file.read(len(PNG_SIGNATURE)))
        return (matplotlib.image.imread(self.figure_path)[:, :, :3] * 255).round()

    def pixels_of_colour(self, pixels, colour_name):
        import matplotlib.colors
        import numpy
        colour = numpy.array(matplotlib.colors.to_rgb(colour_name)) * 255
        return int(numpy.count_nonzero(numpy.all(numpy.abs(pixels - colour) <= 1, axis=-1)))

    def test_figure_of_the_fixture_shows_both_photomultipliers(self):
        summary = digit_plot.write_digit_plot(self.digits_file(FIXTURE_LINES), self.figure_path)
        self.assertEqual(FIXTURE_SUMMARY, summary)
        pixels = self.png_pixels()
        self.assertGreater(min(pixels.shape[:2]), 400)
        # Far more than the legend's patch: the bars of the digit counts.
        for pmt, colour in digit_plot.PMT_COLOURS.items():
            self.assertGreater(self.pixels_of_colour(pixels, colour), 2000,
                               "no bars of PMT {0}".format(pmt))

    def test_files_without_digits_still_give_a_figure(self):
        for lines in ([], [json.dumps({"errors": {"Ardonel": "bad datacards"}}), ""]):
            with self.subTest(lines=lines):
                summary = digit_plot.write_digit_plot(self.digits_file(lines), self.figure_path)
                self.assertEqual(0, summary["digits"])
                self.assertEqual(len([line for line in lines if line]), summary["spills"])
                pixels = self.png_pixels()
                self.assertGreater(min(pixels.shape[:2]), 400)
                self.assertEqual(0, self.pixels_of_colour(pixels, digit_plot.PMT_COLOURS[0]))

    def test_missing_matplotlib_is_reported_as_unavailable(self):
        from unittest import mock
        with mock.patch.dict(sys.modules, {"matplotlib.figure": None}):
            with self.assertRaises(digit_plot.PlotUnavailable) as raised:
                digit_plot.write_digit_plot(self.digits_file(FIXTURE_LINES), self.figure_path)
        self.assertIn(UNAVAILABLE_MESSAGE, str(raised.exception))
        self.assertNotIn("\n", str(raised.exception))
        self.assertFalse(os.path.exists(self.figure_path))


@unittest.skipIf(PYTHON3, "Python 3 draws")
class Python27RefusalTest(DigitFileTest):

    def test_plotting_is_refused_with_the_way_to_get_it(self):
        with self.assertRaises(digit_plot.PlotUnavailable) as raised:
            digit_plot.write_digit_plot(self.digits_file(FIXTURE_LINES), self.figure_path)
        self.assertIn(UNAVAILABLE_MESSAGE, str(raised.exception))
        self.assertNotIn("\n", str(raised.exception))
        self.assertFalse(os.path.exists(self.figure_path))


if __name__ == "__main__":
    unittest.main()
