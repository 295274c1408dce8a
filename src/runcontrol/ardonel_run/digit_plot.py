"""A figure of the KL digits of a digitized run, to check it at a glance: the
ADC spectrum of every cell and PMT and the number of digits per cell.

matplotlib is imported only when a figure is drawn, so that the rest of the
run control keeps working under Python 2.7, where it is not installed."""
from __future__ import absolute_import, division, print_function

import json
import math
import numbers
import os
import sys

from ardonel_run.spill_source import open_input

PMTS = (0, 1)
PMT_COLOURS = {0: "tab:blue", 1: "tab:orange"}
# The cells of the shipped geometry; a higher cell number widens the axis.
MIN_CELL_SLOTS = 32
ADC_BINS = 60


class PlotUnavailable(Exception):
    """Raised when this interpreter cannot draw: no Python 3 or no matplotlib."""


class DigitSample(object):
    """The KL digits of a file as parallel lists, with what was read."""

    def __init__(self):
        self.spills = 0
        self.error_spills = 0
        self.cells = []
        self.pmts = []
        self.adc_counts = []

    def add(self, cell, pmt, adc):
        self.cells.append(cell)
        self.pmts.append(pmt)
        self.adc_counts.append(adc)

    def summary(self):
        return {"spills": self.spills, "error_spills": self.error_spills,
                "digits": len(self.adc_counts), "cells": len(set(self.cells))}


def default_figure_path(digits_path):
    """digits.png for digits.jsonl, in the working folder."""
    name = "digits" if digits_path == "-" else os.path.basename(digits_path)
    for suffix in (".gz", ".bz2", ".xz", ".jsonl", ".json"):
        if name.endswith(suffix):
            name = name[:-len(suffix)]
    return (name or "digits") + ".png"


def write_digit_plot(digits_path, output_path):
    """Draws the KL digits of a JSON-lines file of spills as a PNG file.

    Returns what was plotted: the spills read, those carrying errors, the
    digits and the number of distinct cells among them."""
    plotting = _plotting_modules()
    sample = read_digit_sample(digits_path)
    figure = plotting.Figure(figsize=(13, 9), dpi=100)
    plotting.FigureCanvasAgg(figure)
    figure.suptitle(_title(digits_path, sample), fontsize=13)
    if sample.adc_counts:
        _draw_digits(figure, plotting, sample)
    else:
        figure.text(0.5, 0.5, "No KL digits in this file", ha="center", va="center",
                    fontsize=20, color="dimgray")
    figure.savefig(output_path, format="png")
    return sample.summary()


def read_digit_sample(digits_path):
    """Every well-formed KL digit of a file; lines that are not spill
    documents, events without KL digits and malformed digits are skipped."""
    sample = DigitSample()
    lines, _ = open_input(digits_path, "digits")
    for line in lines:
        document = _spill_document(line.decode("utf-8", "replace"))
        if document is None:
            continue
        sample.spills += 1
        if document.get("errors"):
            sample.error_spills += 1
        for cell, pmt, adc in _kl_digits(document):
            sample.add(cell, pmt, adc)
    return sample


def _spill_document(line):
    if not line.strip():
        return None
    try:
        document = json.loads(line)
    except ValueError:
        return None
    return document if isinstance(document, dict) else None


def _kl_digits(document):
    for event in _list_member(document, "recon_events"):
        digits = _member(_member(event, "kl_event"), "kl_digits")
        for digit in _list_member(digits, "kl"):
            cell_pmt_adc = _cell_pmt_adc(digit)
            if cell_pmt_adc is not None:
                yield cell_pmt_adc


def _member(value, name):
    return value.get(name) if isinstance(value, dict) else None


def _list_member(value, name):
    member = _member(value, name)
    return member if isinstance(member, list) else []


def _cell_pmt_adc(digit):
    cell, pmt, adc = (_member(digit, name) for name in ("cell", "pmt", "charge_pm"))
    if not (_is_integer(cell) and cell >= 0 and pmt in PMTS and _is_integer(pmt)):
        return None
    # Python's JSON reader also takes NaN and Infinity, which bin nowhere.
    if not isinstance(adc, numbers.Real) or isinstance(adc, bool) or not _is_finite(adc):
        return None
    return cell, pmt, adc


def _is_finite(number):
    return not (math.isnan(number) or math.isinf(number))


def _is_integer(value):
    # JSON true and false arrive as bool, which Python counts as an integer.
    return isinstance(value, numbers.Integral) and not isinstance(value, bool)


def _title(digits_path, sample):
    summary = sample.summary()
    totals = "{0}, {1} in {2}".format(_counted(summary["spills"], "spill"),
                                      _counted(summary["digits"], "digit"),
                                      _counted(summary["cells"], "cell"))
    if sample.error_spills:
        totals += ", {0} with errors".format(_counted(sample.error_spills, "spill"))
    return "KL digits of {0}\n{1}".format(os.path.basename(digits_path), totals)


def _counted(number, noun):
    return "{0} {1}{2}".format(number, noun, "" if number == 1 else "s")


def _plotting_modules():
    """matplotlib's pieces for drawing off screen, without pyplot's global
    state or any display."""
    if sys.version_info[0] < 3:
        raise PlotUnavailable(_unavailable("this is Python {0}.{1}".format(*sys.version_info)))
    try:
        import numpy
        from matplotlib.backends.backend_agg import FigureCanvasAgg
        from matplotlib.colors import LogNorm
        from matplotlib.figure import Figure
        from matplotlib.ticker import FormatStrFormatter, MaxNLocator, NullFormatter
    except ImportError as error:
        raise PlotUnavailable(_unavailable("matplotlib cannot be imported: {0}".format(error)))
    return _Namespace(numpy=numpy, FigureCanvasAgg=FigureCanvasAgg, LogNorm=LogNorm,
                      Figure=Figure, FormatStrFormatter=FormatStrFormatter,
                      MaxNLocator=MaxNLocator, NullFormatter=NullFormatter)


def _unavailable(reason):
    return ("plotting needs Python 3 with matplotlib (Debian's python3-matplotlib, "
            "installed by scripts/setup); {0}".format(reason))


class _Namespace(object):
    def __init__(self, **members):
        self.__dict__.update(members)


def _draw_digits(figure, plotting, sample):
    numpy = plotting.numpy
    cells = numpy.array(sample.cells)
    pmts = numpy.array(sample.pmts)
    adc = numpy.array(sample.adc_counts, dtype=float)
    cell_slots = max(MIN_CELL_SLOTS, int(cells.max()) + 1)
    cell_edges = numpy.arange(cell_slots + 1) - 0.5
    # From zero, unless a digit lies below it, so that every digit is binned.
    adc_edges = numpy.linspace(min(0.0, adc.min()), _adc_axis_top(max(0.0, adc.max())),
                               ADC_BINS + 1)
    spectra = [numpy.histogram2d(cells[pmts == pmt], adc[pmts == pmt],
                                 bins=(cell_edges, adc_edges))[0] for pmt in PMTS]

    grid = figure.add_gridspec(2, 3, width_ratios=(1, 1, 0.04), height_ratios=(3, 2),
                               left=0.06, right=0.94, top=0.88, bottom=0.07,
                               hspace=0.3, wspace=0.08)
    # At least one decade, so that a sparse file still gets a readable scale.
    norm = plotting.LogNorm(vmin=1, vmax=max(10, max(spectrum.max() for spectrum in spectra)))
    first = None
    for pmt, spectrum in zip(PMTS, spectra):
        axes = figure.add_subplot(grid[0, pmt], sharey=first)
        first = first or axes
        image = _draw_spectrum(axes, numpy, spectrum, cell_edges, adc_edges, norm)
        _draw_medians(axes, numpy, cells[pmts == pmt], adc[pmts == pmt])
        axes.set_title("PMT {0}: ADC spectrum per cell".format(pmt))
        axes.set_xlabel("cell")
        if pmt == PMTS[0]:
            axes.set_ylabel("charge_pm (ADC counts)")
        else:
            axes.tick_params(labelleft=False)
    colour_bar = figure.colorbar(image, cax=figure.add_subplot(grid[0, 2]))
    colour_bar.set_label("digits per bin")
    # Counts as plain numbers at each decade.
    colour_bar.ax.yaxis.set_major_formatter(plotting.FormatStrFormatter("%g"))
    colour_bar.ax.yaxis.set_minor_formatter(plotting.NullFormatter())

    counts_axes = figure.add_subplot(grid[1, :2])
    _draw_counts(counts_axes, numpy, cells, pmts, cell_slots)
    counts_axes.yaxis.set_major_locator(plotting.MaxNLocator(integer=True))


def _adc_axis_top(highest):
    """A round top for the ADC axis just above the highest count."""
    step = 10 ** max(1, len(str(int(highest))) - 1) / 2
    return (int(highest // step) + 1) * step


def _draw_spectrum(axes, numpy, spectrum, cell_edges, adc_edges, norm):
    # Empty bins stay blank so that a dead cell shows as an empty column.
    counts = numpy.ma.masked_equal(spectrum.T, 0)
    image = axes.pcolormesh(cell_edges, adc_edges, counts, norm=norm, cmap="viridis")
    axes.set_xlim(cell_edges[0], cell_edges[-1])
    _cell_ticks(axes, len(cell_edges) - 1)
    axes.grid(axis="y", color="0.85", linewidth=0.5)
    axes.set_axisbelow(True)
    return image


def _draw_medians(axes, numpy, cells, adc):
    # The median of each cell's spectrum, to compare the gains across cells.
    seen = numpy.unique(cells)
    if not seen.size:
        return
    medians = [numpy.median(adc[cells == cell]) for cell in seen]
    axes.hlines(medians, seen - 0.4, seen + 0.4, colors="red", linewidth=1.5, label="median")
    axes.legend(loc="upper right", fontsize="small")


def _draw_counts(axes, numpy, cells, pmts, cell_slots):
    slots = numpy.arange(cell_slots)
    width = 0.4
    for pmt in PMTS:
        counts = numpy.bincount(cells[pmts == pmt], minlength=cell_slots)
        offset = (pmt - 0.5) * width
        axes.bar(slots + offset, counts, width=width, color=PMT_COLOURS[pmt],
                 label="PMT {0}".format(pmt))
    axes.set_xlim(-0.5, cell_slots - 0.5)
    # Room above the bars for the legend.
    axes.set_ylim(0, 1.2 * max(1, axes.get_ylim()[1]))
    _cell_ticks(axes, cell_slots)
    axes.set_title("Digits per cell")
    axes.set_xlabel("cell")
    axes.set_ylabel("digits")
    axes.legend(loc="upper right", ncol=2, fontsize="small")
    axes.grid(axis="y", color="0.85", linewidth=0.5)
    axes.set_axisbelow(True)


def _cell_ticks(axes, cell_slots):
    step = 1 if cell_slots <= 32 else 2 if cell_slots <= 64 else cell_slots // 16
    axes.set_xticks(range(0, cell_slots, step))
    axes.tick_params(axis="x", labelsize="small")
