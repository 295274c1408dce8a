"""The calorimeter's performance, drawn from reconstructed cells
(PerformanceSample): the energy resolution against the energy with the fit
sigma(E)/E = a/sqrt(E) (+) b (+) c/E, the linearity, the resolution of the
place along the cells from the charge ratio and from the time against the
place and against the energy, and each cell's response."""
from __future__ import absolute_import, division

import collections
import io
import math
import textwrap

from ardonel_run.kl.digit_plot import _plotting_modules, figure_format
from ardonel_run.run_errors import UsageError

MEV_PER_GEV = 1000.0
# A file of more distinct event energies than this is no scan: its events
# are cut into this many bins of equal counts instead.
MOST_SCAN_POINTS = 12
ENERGY_BINS = 8
PLACE_BINS = 10
# The fewest events or cells a point is drawn from.
FEWEST_PER_POINT = 20
RATIO_COLOUR, TIME_COLOUR = "tab:blue", "tab:orange"
CAPTION_CHARACTERS = 70
CAPTIONS = {
    "resolution": "The relative rms of the event energy at each energy, and the fit "
                  "a/sqrt(E) (+) b (+) c/E, E in GeV, of the events whose cells had both "
                  "PMTs: a is the photoelectron statistics, with the PMT gain's spread where "
                  "it is drawn per photoelectron; b what stays at high energy, the PMT gain "
                  "where it is drawn once per deposit, the calibration and the place; c the "
                  "electronics noise. Every event (grey) adds the cells of one "
                  "PMT alone, whose place is unknown.",
    "linearity": "Reconstructed over true energy: flat at 1 when the energy scale holds; a "
                 "rise at low energy is the threshold cutting the low side, one at high "
                 "energy a saturated PMT left out for its partner alone; every event (grey) "
                 "adds the cells of one PMT.",
    "place": "The rms of the place along the cell less the true one, from the charge ratio "
             "and from the time difference: the ratio is best near the PMTs, where the "
             "short component makes it steep, and worst in the middle; the time is even "
             "along the cell.",
    "place_energy": "The same against the energy: the ratio's resolution improves with the "
                    "photoelectrons, down to the floor of the PMT gain's spread where it is "
                    "drawn once per deposit; the time's falls with the photoelectrons as far "
                    "as its stochastic term goes, then stays at its smearing and binning.",
    "cells": "Each cell's mean reconstructed over deposited energy with its error: at 1 for "
             "every cell after calibration; a cell off the line has a gain, an attenuation "
             "or a dead PMT the constants miss (red: mostly one PMT).",
}

# A term fitted below this (a fraction) is at its bound of 0.
AT_ZERO = 1e-6

ResolutionFit = collections.namedtuple("ResolutionFit", ["a", "b", "c", "errors", "chi2",
                                                         "ndf"])


def energy_points(numpy, deposits):
    """(the events' indices of each point, the points' energies, MeV): one
    point per scan energy, or equal-count bins of a file that is no scan."""
    deposits = numpy.asarray(deposits)
    rounded = numpy.round(deposits, 3)
    values = numpy.unique(rounded)
    if len(values) <= MOST_SCAN_POINTS:
        groups = [numpy.nonzero(rounded == value)[0] for value in values]
    else:
        order = numpy.argsort(deposits)
        groups = [order[part] for part in numpy.array_split(numpy.arange(len(order)),
                                                            ENERGY_BINS)]
    groups = [group for group in groups if len(group) >= FEWEST_PER_POINT]
    return groups, numpy.array([deposits[group].mean() for group in groups])


def resolution_points(numpy, deposits, energies):
    """Per energy point: (energy MeV, rms/mean of E_rec/E_true, its error,
    the mean, its error)."""
    if not deposits:
        return numpy.zeros((0, 5))
    groups, centres = energy_points(numpy, deposits)
    rows = []
    for group, centre in zip(groups, centres):
        ratios = numpy.asarray(energies)[group] / numpy.asarray(deposits)[group]
        mean, rms = ratios.mean(), ratios.std(ddof=1)
        rows.append((centre, rms / mean, rms / mean / math.sqrt(2 * (len(group) - 1)),
                     mean, rms / math.sqrt(len(group))))
    return numpy.array(rows).reshape(-1, 5)


def resolution_model(numpy, energy_gev, a, b, c):
    return numpy.sqrt((a / numpy.sqrt(energy_gev)) ** 2 + b ** 2 + (c / energy_gev) ** 2)


def fit_resolution(numpy, points):
    """The ResolutionFit of the points of resolution_points; None with fewer
    than four energies."""
    if len(points) < 4:
        return None
    from scipy.optimize import curve_fit
    energy_gev = points[:, 0] / MEV_PER_GEV
    model = lambda energy, a, b, c: resolution_model(numpy, energy, a, b, c)
    start = [points[0, 1] * math.sqrt(energy_gev[0]), points[-1, 1] / 2, 0.0]
    values, covariance = curve_fit(model, energy_gev, points[:, 1], p0=start,
                                   sigma=points[:, 2], absolute_sigma=True,
                                   bounds=([0, 0, 0], [numpy.inf] * 3))
    residuals = (points[:, 1] - model(energy_gev, *values)) / points[:, 2]
    return ResolutionFit(values[0], values[1], values[2], numpy.sqrt(numpy.diag(covariance)),
                         float(numpy.dot(residuals, residuals)), len(points) - 3)


def terms_text(fit):
    """The fitted terms as a physicist writes them."""
    if fit is None:
        return "too few energies for the fit a/sqrt(E) (+) b (+) c/E"
    terms = [_term("a", fit.a, fit.errors[0], "%.2f", " % sqrt(GeV)"),
             _term("b", fit.b, fit.errors[1], "%.2f", " %"),
             _term("c", fit.c, fit.errors[2], "%.3f", " % GeV")]
    return "%s (chi2/ndf %.1f/%d)" % (", ".join(terms), fit.chi2, fit.ndf)


def _term(name, value, error, form, unit):
    """A fitted term in percent; one the fit left at 0 has no error."""
    if value < AT_ZERO:
        return "%s = 0%s (at its bound)" % (name, unit)
    return ("%s = " + form + " +- " + form + "%s") % (name, 100 * value, 100 * error, unit)


def write_performance_plot(path, sample, title):
    """Draws the performance of a PerformanceSample into the figure at path,
    in its suffix's format; returns (the image, the ResolutionFit or None,
    {"ratio": rms, "time": rms} of the places over every cell, mm)."""
    figure_type = figure_format(path)
    plotting = _plotting_modules()
    drawing = _Drawing(plotting, sample)
    figure = plotting.Figure(figsize=(15, 17), dpi=100)
    plotting.FigureCanvasAgg(figure)
    figure.suptitle(title, fontsize=12)
    grid = figure.add_gridspec(3, 2, left=0.07, right=0.97, top=0.93, bottom=0.07,
                               hspace=0.55, wspace=0.22)
    panels = [(grid[0, 0], "resolution"), (grid[0, 1], "linearity"), (grid[1, 0], "place"),
              (grid[1, 1], "place_energy"), (grid[2, :], "cells")]
    for place, name in panels:
        axes = figure.add_subplot(place)
        getattr(drawing, "draw_" + name)(axes)
        columns = place.colspan.stop - place.colspan.start
        axes.text(0.5, -0.13, textwrap.fill(CAPTIONS[name], CAPTION_CHARACTERS * columns),
                  transform=axes.transAxes, ha="center", va="top", fontsize="small",
                  color="0.3")
    image = io.BytesIO()
    figure.savefig(image, format=figure_type)
    return image.getvalue(), drawing.fit, drawing.place_resolutions()


class _Drawing(object):

    def __init__(self, plotting, sample):
        numpy = plotting.numpy
        self._numpy = numpy
        self._sample = sample
        self._points = self._resolution_points(sample.events)
        if not len(self._points):
            raise UsageError(
                "the %d events with a deposit give no energy point of %d events or more: "
                "draw the performance of a scan, e.g. ./ardonel generate -o scan.jsonl "
                "--hits 1 --energy 2,5,10,20,50 --spills 200"
                % (len(sample.events), FEWEST_PER_POINT))
        # The fit is of the events whose cells all had both PMTs: one PMT
        # alone, without a place, measures another, much wider, response.
        self._both_points = self._resolution_points(
            [event for event in sample.events if event.both_pmts])
        self.fit = fit_resolution(numpy, self._both_points)

    def _resolution_points(self, events):
        return resolution_points(self._numpy, [event.deposit for event in events],
                                 [event.energy for event in events])

    def draw_resolution(self, axes):
        numpy, points = self._numpy, self._both_points
        every = self._points
        axes.errorbar(every[:, 0], 100 * every[:, 1], yerr=100 * every[:, 2], fmt="s",
                      mfc="none", color="0.6", label="every event")
        axes.errorbar(points[:, 0], 100 * points[:, 1], yerr=100 * points[:, 2], fmt="o",
                      color="black", label="events of cells with both PMTs")
        if self.fit is not None:
            span = numpy.geomspace(points[0, 0], points[-1, 0], 100)
            axes.plot(span, 100 * resolution_model(numpy, span / MEV_PER_GEV, self.fit.a,
                                                   self.fit.b, self.fit.c),
                      color="tab:red", label="fit")
        axes.set_xscale("log")
        axes.set_xlabel("true energy of the event (MeV)")
        axes.set_ylabel("sigma(E)/E (%)")
        axes.set_title("energy resolution\n" + textwrap.fill(terms_text(self.fit), 70),
                       fontsize="medium")
        axes.legend(loc="upper right")

    def draw_linearity(self, axes):
        every, points = self._points, self._both_points
        axes.errorbar(every[:, 0], every[:, 3], yerr=every[:, 4], fmt="s", mfc="none",
                      color="0.6", label="every event")
        axes.errorbar(points[:, 0], points[:, 3], yerr=points[:, 4], fmt="o", color="black",
                      label="events of cells with both PMTs")
        axes.legend(loc="upper right")
        axes.axhline(1.0, color="0.5", lw=0.8)
        axes.set_xscale("log")
        axes.set_xlabel("true energy of the event (MeV)")
        axes.set_ylabel("E_rec / E_true")
        axes.set_title("linearity")

    def _place_rows(self, member):
        return [(cell, getattr(cell, member) - cell.place) for cell in self._sample.cells
                if getattr(cell, member) is not None]

    def place_resolutions(self):
        return dict((name, self._rms([offset for _, offset in self._place_rows(member)]))
                    for name, member in (("ratio", "along_ratio"), ("time", "along_time")))

    def _rms(self, offsets):
        if len(offsets) < FEWEST_PER_POINT:
            return None
        return float(self._numpy.std(offsets))

    def _draw_places(self, axes, key, edges):
        numpy = self._numpy
        for member, colour, label in (("along_ratio", RATIO_COLOUR, "charge ratio"),
                                      ("along_time", TIME_COLOUR, "time difference")):
            rows = self._place_rows(member)
            if not rows:
                continue
            keys = numpy.array([key(cell) for cell, _ in rows])
            offsets = numpy.array([offset for _, offset in rows])
            centres, widths = [], []
            for low, high in zip(edges[:-1], edges[1:]):
                chosen = offsets[(keys >= low) & (keys < high)]
                if len(chosen) >= FEWEST_PER_POINT:
                    centres.append(keys[(keys >= low) & (keys < high)].mean())
                    widths.append(chosen.std())
            axes.plot(centres, widths, "o-", color=colour,
                      label="%s: %.1f mm over all" % (label, offsets.std()))
        axes.set_ylabel("rms of the place less the true one (mm)")
        axes.legend(loc="upper center")

    def draw_place(self, axes):
        numpy = self._numpy
        half = max(abs(cell.place) for cell in self._sample.cells)
        self._draw_places(axes, lambda cell: cell.place,
                          numpy.linspace(-half, half * (1 + 1e-9), PLACE_BINS + 1))
        axes.set_xlabel("true place along the cell from its middle toward PMT 0 (mm)")
        axes.set_title("place resolution against the place")

    def draw_place_energy(self, axes):
        numpy = self._numpy
        deposits = numpy.array([cell.deposit for cell in self._sample.cells])
        groups, _ = energy_points(numpy, deposits)
        edges = sorted(set([deposits[group].min() for group in groups]
                           + [deposits.max() * (1 + 1e-9)]))
        self._draw_places(axes, lambda cell: cell.deposit, numpy.array(edges))
        axes.set_xscale("log")
        axes.set_xlabel("deposit in the cell (MeV)")
        axes.set_title("place resolution against the energy")

    def draw_cells(self, axes):
        numpy = self._numpy
        ratios = collections.defaultdict(list)
        single = collections.defaultdict(int)
        for cell in self._sample.cells:
            ratios[cell.cell].append(cell.energy / cell.deposit)
            single[cell.cell] += cell.pmts == 1
        numbers = sorted(number for number, values in ratios.items()
                         if len(values) >= FEWEST_PER_POINT)
        means = [numpy.mean(ratios[number]) for number in numbers]
        errors = [numpy.std(ratios[number]) / math.sqrt(len(ratios[number]))
                  for number in numbers]
        colours = ["tab:red" if single[number] > len(ratios[number]) / 2 else "black"
                   for number in numbers]
        for number, mean, error, colour in zip(numbers, means, errors, colours):
            axes.errorbar([number], [mean], yerr=[error], fmt="o", color=colour)
        axes.axhline(1.0, color="0.5", lw=0.8)
        axes.set_xlabel("cell")
        axes.set_ylabel("mean E_rec / E_deposit")
        axes.set_title("response of each cell")
