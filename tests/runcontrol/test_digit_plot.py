"""The figure of a digits file: which digits and deposits it counts among the
documents a digitizing run writes, its axes and peaks, the figure it draws
under Python 3 in the format of its name, and the plain refusal under
Python 2.7."""
from __future__ import absolute_import, division, print_function

import bz2
import io
import json
import os
import sys
import unittest

from ardonel_run.kl import digit_plot
from ardonel_run.kl.datacards import SHIPPED_DATACARDS, SHIPPED_GEOMETRY, load_datacards
from ardonel_run.kl.geometry import kl_cells
from ardonel_run.run_errors import UsageError
from ardonel_run.kl.scatter_points import DRAWN_AT_MOST, thinned, thinning_note
from runcontrol_support import RunFolderTest, read_lines


def kl_digits(line):
    return [digit for event in json.loads(line.decode("utf-8")).get("recon_events", [])
            for digit in event["kl_event"]["kl_digits"]["kl"]]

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


def hit(cell, x, energy, y=None):
    return {"channel_id": {"cell": cell}, "energy_deposited": energy, "time": 1.0,
            "momentum": {"x": 0.0, "y": 0.0, "z": 300.0},
            "position": {"x": x, "y": -465.0 + 30 * cell if y is None else y, "z": 0.0}}


# Two events: in the first, two hits in cell 3 (one deposit of 12 MeV at the
# energy-weighted x of -300 mm) with both digits, and a hit in cell 9 whose
# digits were suppressed; in the second, a hit in cell 5 with PMT 1's digit
# only, and a malformed hit.
DEPOSIT_LINE = json.dumps({
    "mc_events": [{"kl_hits": [hit(3, -400.0, 4.0), hit(3, -250.0, 8.0), hit(9, 0.0, 0.1)]},
                  {"kl_hits": [hit(5, 250.0, 10.0), {"channel_id": {"cell": 5}}]}],
    "recon_events": [recon_event(digit(3, 0, 2600), digit(3, 1, 1500)),
                     recon_event(digit(5, 1, 2000))]})


def shipped_context(**changes):
    datacards = load_datacards(SHIPPED_DATACARDS)
    datacards.update(changes)
    return digit_plot.FigureContext(datacards, kl_cells(SHIPPED_GEOMETRY), 7, "the shipped ones")


class DigitFileTest(RunFolderTest):

    def digits_file(self, lines, name="run_0042.jsonl"):
        path = self.path(name)
        with io.open(path, "w", encoding="utf-8") as digits_file:
            digits_file.write(u"".join(line + u"\n" for line in lines))
        return path


class DigitReadingTest(DigitFileTest):

    def test_only_well_formed_digits_of_spill_documents_count(self):
        sample = digit_plot.read_digit_sample(self.digits_file(FIXTURE_LINES))
        self.assertEqual(FIXTURE_SUMMARY, sample.summary())
        self.assertEqual([(3, 0, 1310), (3, 1, 1200), (7, 0, 11), (7, 1, 900), (31, 0, 4000)],
                         list(zip(sample.cells, sample.pmts, sample.adc_counts)))

    def test_saturated_digits_and_digits_of_noise_alone_are_counted_in_the_title(self):
        saturated = dict(digit(3, 0, 16283), saturated=1, hits=[{"hit": 0, "npe": 9000000}])
        unsaturated = dict(digit(3, 1, 4000), saturated=0, hits=[{"hit": 0, "npe": 2000000}])
        noise = dict(digit(8, 1, 15), saturated=0, hits=[])
        lines = [spill(recon_event(saturated, unsaturated, noise)),
                 spill(recon_event(digit(4, 0, 9)))]
        sample = digit_plot.read_digit_sample(self.digits_file(lines))
        self.assertEqual((sample.saturated, sample.noise_only), (1, 1))
        title = digit_plot._title("digits.jsonl", sample, shipped_context())
        self.assertIn("4 digits in 3 cells, 1 saturated, 1 of noise alone", title)

    def test_the_hits_of_an_event_become_deposits_per_cell_with_their_digits(self):
        sample = digit_plot.read_digit_sample(self.digits_file([DEPOSIT_LINE]))
        self.assertEqual((sample.events, sample.kl_hits), (2, 4))
        self.assertEqual(sample.deposits, [
            digit_plot.CellDeposit(3, 12.0, [-300.0, -375.0, 0.0], [2600, 1500], [None, None]),
            digit_plot.CellDeposit(5, 10.0, [250.0, -315.0, 0.0], [None, 2000], [None, None])])

    def test_digits_in_cells_no_hit_touched_are_noise_alone_and_times_follow_deposits(self):
        timed = [dict(digit(3, 0, 2600), time=4.125), dict(digit(3, 1, 1500), time=6.5),
                 digit(6, 1, 14)]
        line = json.dumps({"mc_events": [{"kl_hits": [hit(3, -300.0, 12.0)]}, {}],
                           "recon_events": [recon_event(*timed), recon_event(digit(8, 0, 20))]})
        sample = digit_plot.read_digit_sample(self.digits_file([line]))
        # Cell 6 had no hit in its event; the second event's hits are unknown.
        self.assertEqual(sample.noise_flags, [False, False, True, False])
        self.assertEqual((sample.noise_only, sample.times, sample.recon_events), (1, 2, 2))
        self.assertEqual(sample.deposits[0].times, [4.125, 6.5])

    def test_a_compressed_file_and_standard_input_are_read(self):
        path = self.digits_file(FIXTURE_LINES)
        with open(path, "rb") as stream:
            text = stream.read()
        with open(self.path("digits.jsonl.bz2"), "wb") as stream:
            stream.write(bz2.compress(text))
        self.assertEqual(digit_plot.read_digit_sample(self.path("digits.jsonl.bz2")).summary(),
                         FIXTURE_SUMMARY)

    def test_figure_names_follow_the_digits_and_formats_the_suffix(self):
        self.assertEqual([digit_plot.default_figure_path(name) for name in
                          ("out/digits.jsonl", "run7.jsonl.gz", "-", "spills")],
                         ["digits.png", "run7.png", "digits.png", "spills.png"])
        self.assertEqual([digit_plot.figure_format(name) for name in ("a.png", "b.PDF", "c.svg")],
                         ["png", "pdf", "svg"])
        with self.assertRaises(UsageError):
            digit_plot.figure_format("digits.jpg")


@unittest.skipUnless(PYTHON3, "matplotlib is installed for Python 3 only")
class AxisTest(unittest.TestCase):

    def test_an_outlier_does_not_set_the_axis_and_the_peak_is_found_above_threshold(self):
        import numpy
        values = numpy.concatenate([numpy.linspace(0, 6000, 1000), [30000.0]])
        self.assertEqual(digit_plot.axis_top(numpy, values), 6000.0)
        self.assertEqual(digit_plot.axis_top(numpy, numpy.zeros(5)), 1.0)
        random = numpy.random.RandomState(3)
        # A pile of small counts below 5% of the axis is no peak, nor one at
        # the threshold.
        pile = numpy.concatenate([random.normal(1500, 150, 5000), numpy.full(9000, 40.0)])
        edges = numpy.linspace(0, 3000, 61)
        histogram, _ = numpy.histogram(pile, bins=edges)
        self.assertLess(abs(digit_plot.spectrum_peak(numpy, histogram, edges, 0) - 1500), 100)
        edges = numpy.linspace(0, 20000, 81)
        histogram, _ = numpy.histogram(numpy.concatenate([pile, numpy.full(9000, 1100.0)]),
                                       bins=edges)
        self.assertLess(abs(digit_plot.spectrum_peak(numpy, histogram, edges, 1200) - 1500),
                        250)
        self.assertIsNone(digit_plot.spectrum_peak(numpy, histogram, edges, threshold=4000))


    def test_the_timing_resolution_is_binned_in_amplitude_with_its_errors(self):
        import numpy
        from ardonel_run.kl.readout_panels import RESOLUTION_BINS, resolution_bins
        random = numpy.random.RandomState(5)
        # One end's resolution sqrt(4/npe + 0.01); t0 - t1 spreads by sqrt 2
        # of it. Shuffled: the bins must follow the amplitude.
        amplitude = random.permutation(numpy.geomspace(10, 5000, 40000))
        resolution = numpy.sqrt(4.0 / amplitude + 0.01)
        residual = random.normal(0.0, 2 ** 0.5 * resolution)
        centres, widths, errors = resolution_bins(numpy, amplitude, residual)
        self.assertEqual(len(centres), RESOLUTION_BINS)
        self.assertTrue(numpy.all(numpy.diff(centres) > 0))
        # The spread of the resolution within a bin widens it a little;
        # within five standard errors of the bin's mean variance.
        for centre, width, error, group in zip(centres, widths, errors,
                                               numpy.array_split(numpy.sort(amplitude),
                                                                 RESOLUTION_BINS)):
            expected = float(numpy.sqrt(numpy.mean(4.0 / group + 0.01)))
            self.assertLess(abs(width - expected), 5 * error, centre)
        self.assertIsNone(resolution_bins(numpy, amplitude[:59], residual[:59]))
        self.assertIsNone(resolution_bins(numpy, numpy.zeros(100), numpy.zeros(100)))


@unittest.skipUnless(PYTHON3, "matplotlib is installed for Python 3 only")
class DigitFigureTest(DigitFileTest):

    def test_places_along_the_cell_are_measured_from_pmt_0(self):
        import numpy
        sample = digit_plot.read_digit_sample(self.digits_file([DEPOSIT_LINE]))
        drawing = digit_plot.FigureDrawing(None, numpy, sample, shipped_context())
        places = drawing._places()
        self.assertEqual(places[:, :4].tolist(), [[200.0, 1000.0, 12.0, 3.0],
                                                  [750.0, 1000.0, 10.0, 5.0]])
        self.assertEqual(places[0, 4:6].tolist(), [2600.0, 1500.0])
        self.assertTrue(numpy.isnan(places[1, 4]))

    def png_pixels(self, path):
        import matplotlib.image
        with open(path, "rb") as figure_file:
            self.assertEqual(PNG_SIGNATURE, figure_file.read(len(PNG_SIGNATURE)))
        return (matplotlib.image.imread(path)[:, :, :3] * 255).round()

    def pixels_of_colour(self, pixels, colour_name):
        import matplotlib.colors
        import numpy
        colour = numpy.array(matplotlib.colors.to_rgb(colour_name)) * 255
        return int(numpy.count_nonzero(numpy.all(numpy.abs(pixels - colour) <= 1, axis=-1)))

    def test_a_generated_run_shows_both_pmts_the_model_and_the_threshold(self):
        spills = self.generate(spills=30, events=10, hits=8)
        # A threshold high enough to lie clear of the axis.
        threshold = ["--set", "V1724_Zero_Suppression_Threshold=800"]
        digits = self.digitize(spills, "digits.jsonl", *threshold)
        _, errors = self.ardonel("plot", digits, "-o", self.path("digits.png"), *threshold)
        self.assertEqual(errors, "ardonel plot: wrote %s, %d digits of 30 spills\n"
                         % (self.path("digits.png"), sum(len(kl_digits(line)) for line in
                                                          read_lines(digits))))
        pixels = self.png_pixels(self.path("digits.png"))
        self.assertGreater(min(pixels.shape[:2]), 900)
        # Far more than a legend's line: the spectra and the points of each PMT.
        for pmt, colour in digit_plot.PMT_COLOURS.items():
            self.assertGreater(self.pixels_of_colour(pixels, colour), 3000,
                               "no spectrum and points of PMT {0}".format(pmt))
        self.assertGreater(self.pixels_of_colour(pixels, "red"), 300, "no threshold")
        self.assertEqual(self.files(), ["digits.jsonl", "digits.jsonl.manifest.json", "digits.png",
                                        "spills.jsonl"])

    def test_the_format_follows_the_suffix_and_the_input_may_be_a_compressed_stream(self):
        digits = self.digitize(self.generate(spills=5), "digits.jsonl.gz")
        signatures = {"png": PNG_SIGNATURE, "pdf": b"%PDF", "svg": b"<?xml"}
        for suffix, signature in sorted(signatures.items()):
            with open(digits, "rb") as stream:
                self.ardonel("plot", "-", "-o", self.path("figure." + suffix),
                             stdin=stream.read())
            with open(self.path("figure." + suffix), "rb") as figure:
                self.assertEqual(figure.read(len(signature)), signature, suffix)
        _, errors = self.ardonel("plot", digits, "-o", self.path("figure.jpg"), status=2)
        self.assertIn("must end in .png, .pdf or .svg", errors)
        _, errors = self.ardonel("plot", digits, "--set", "KLpmtGian=2", status=2)
        self.assertIn("did you mean KLpmtGain?", errors)
        # Without a manifest to give the run's geometry, the option's is read.
        with open(digits, "rb") as stream:
            _, errors = self.ardonel("plot", "-", "-o", digits + ".png", "--geometry", digits,
                                     stdin=stream.read(), status=2)
        self.assertIn("is not JSON", errors)

    def test_the_default_figure_replaces_a_file_only_with_force(self):
        digits = self.digitize(self.generate(spills=3), "digits.jsonl")
        with open(self.path("digits.png"), "wb") as stream:
            stream.write(b"an earlier figure")
        _, errors = self.ardonel("plot", digits, status=2, cwd=self.folder)
        self.assertEqual(errors, "ardonel plot: figure digits.png exists and is not replaced: "
                         "give -o digits.png or --force to replace it, or -o FILE for another "
                         "file\n")
        self.ardonel("plot", digits, "--force", cwd=self.folder)
        with open(self.path("digits.png"), "rb") as figure:
            self.assertEqual(figure.read(len(PNG_SIGNATURE)), PNG_SIGNATURE)

    def test_files_without_digits_or_hits_still_give_a_figure(self):
        for lines in ([], [json.dumps({"errors": {"Ardonel": "bad datacards"}}), ""],
                      [spill(recon_event(digit(3, 0, 1310)))]):
            summary, image = digit_plot.write_digit_plot(self.digits_file(lines), "x.png",
                                                         shipped_context())
            self.assertEqual(len([line for line in lines if line]), summary["spills"])
            self.assertEqual(image[:len(PNG_SIGNATURE)], PNG_SIGNATURE)

    def test_missing_matplotlib_is_reported_as_unavailable(self):
        from unittest import mock
        with mock.patch.dict(sys.modules, {"matplotlib.figure": None}):
            with self.assertRaises(digit_plot.PlotUnavailable) as raised:
                digit_plot.write_digit_plot(self.digits_file(FIXTURE_LINES), "x.png",
                                            shipped_context())
        self.assertIn(UNAVAILABLE_MESSAGE, str(raised.exception))
        self.assertNotIn("\n", str(raised.exception))


@unittest.skipUnless(PYTHON3, "numpy is installed for Python 3 only")
class ReadoutPanelTest(DigitFileTest):

    def panels(self, lines, datacards):
        import numpy
        from ardonel_run.kl.readout_panels import ReadoutPanels
        context = digit_plot.FigureContext(datacards, kl_cells(SHIPPED_GEOMETRY), 1, "test")
        sample = digit_plot.read_digit_sample(self.digits_file(lines))
        return ReadoutPanels(numpy, sample, context, 1000.0, digit_plot.PMT_COLOURS)

    def test_a_channel_stands_out_by_its_noise_alone_only_with_enough_digits(self):
        def noise_digits(counts):
            return [spill(recon_event(*[dict(digit(cell, 0, 15), hits=[])
                                        for cell, count in counts.items()
                                        for _ in range(count)]))]
        shipped = load_datacards(SHIPPED_DATACARDS)
        quiet = dict((cell, 2) for cell in range(32))
        for counts, noisy in [(dict(quiet), []),
                              (dict(quiet, **{"5": 0}), []),
                              (dict([(0, 9)]), []),
                              (dict([(0, 10)]), [(0, 0)]),
                              (dict(quiet, **{"7": 40, "9": 6}), [(7, 0)])]:
            counts = dict((int(cell), count) for cell, count in counts.items())
            panels = self.panels(noise_digits(counts), shipped)
            channels, _, noise = panels._channel_counts()
            self.assertEqual(panels.noisy_channels(channels, noise), noisy, counts)

    def test_the_calibration_names_the_dead_channels_and_the_readout_is_in_sight(self):
        from ardonel_run.kl.readout_panels import dead_channels, readout_in_sight
        realistic = load_datacards(os.path.join(os.path.dirname(SHIPPED_DATACARDS),
                                                "datacards-realistic.json"))
        self.assertEqual(dead_channels(realistic), [(4, 1), (19, 0)])
        shipped = load_datacards(SHIPPED_DATACARDS)
        self.assertEqual(dead_channels(shipped), [])
        plain = digit_plot.read_digit_sample(self.digits_file(FIXTURE_LINES))
        self.assertEqual((readout_in_sight(shipped, plain), readout_in_sight(realistic, plain)),
                         (False, True))

    def test_the_realistic_readout_adds_two_rows_of_panels(self):
        spills = self.generate(spills=20, events=10, hits=8)
        realistic = os.path.join(os.path.dirname(SHIPPED_DATACARDS), "datacards-realistic.json")
        waveform = os.path.join(os.path.dirname(SHIPPED_DATACARDS), "datacards-waveform.json")
        heights = []
        for name, options in [("plain", []), ("realistic", ["--datacards", realistic]),
                              ("waveform", ["--datacards", waveform])]:
            digits = self.digitize(spills, name + ".jsonl", *options)
            self.ardonel("plot", digits, "-o", self.path(name + ".png"))
            import matplotlib.image
            heights.append(matplotlib.image.imread(self.path(name + ".png")).shape[0])
        self.assertEqual(heights, [1100, 2200, 2750])


@unittest.skipUnless(PYTHON3, "numpy is installed for Python 3 only")
class WaveformPanelTest(DigitFileTest):

    def panels(self, lines, datacards):
        import numpy
        from ardonel_run.kl.waveform_panels import WaveformPanel
        context = digit_plot.FigureContext(datacards, kl_cells(SHIPPED_GEOMETRY), 1, "test")
        sample = digit_plot.read_digit_sample(self.digits_file(lines))
        return WaveformPanel(numpy, sample, context)

    def test_the_records_drawn_are_spread_over_the_charges(self):
        good = [dict(digit(cell, 0, 100 * cell), samples=[100, 100 + cell, 100])
                for cell in range(1, 12)]
        bad = [dict(digit(20, 0, 5000), samples="x"), dict(digit(21, 0, 5000), samples=[1.5]),
               dict(digit(22, 0, 5000), samples=[]), digit(23, 0, 5000)]
        panels = self.panels([spill(recon_event(*(good + bad)))],
                             load_datacards(SHIPPED_DATACARDS))
        self.assertEqual(len(panels._sample.pulses), len(good))
        self.assertEqual([pulse[0] for pulse in panels.drawn_pulses()], [1, 3, 5, 7, 9, 11])


@unittest.skipIf(PYTHON3, "Python 3 draws")
class Python27RefusalTest(DigitFileTest):

    def test_plotting_is_refused_with_the_way_to_get_it(self):
        path = self.digits_file(FIXTURE_LINES)
        _, errors = self.ardonel("plot", path, "-o", self.path("figure.png"), status=2)
        self.assertIn(UNAVAILABLE_MESSAGE, errors)
        self.assertEqual(len(errors.splitlines()), 1)
        self.assertFalse(os.path.exists(self.path("figure.png")))



class ScatterThinningTest(unittest.TestCase):

    def test_at_most_the_cap_drawn_with_the_smallest_step_and_said(self):
        for count, step in [(0, 1), (DRAWN_AT_MOST, 1), (DRAWN_AT_MOST + 1, 2),
                            (3 * DRAWN_AT_MOST, 3), (3 * DRAWN_AT_MOST + 1, 4)]:
            drawn, taken = thinned(list(range(count)))
            self.assertEqual(taken, step, count)
            self.assertLessEqual(len(drawn), DRAWN_AT_MOST)
            self.assertEqual(drawn[:2], list(range(count))[:2 * step:step])
        self.assertEqual(thinning_note(1), "")
        self.assertEqual(thinning_note(1250), ", 1 in 1,250 drawn")

if __name__ == "__main__":
    unittest.main()
