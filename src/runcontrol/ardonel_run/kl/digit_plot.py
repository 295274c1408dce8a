"""A figure of the KL digits of a digitized run, to check its physics at a
glance: the ADC spectrum of each PMT with its peak and the threshold, the
light per MeV against the place of the deposit along the cell, and the
logarithm of the PMT 0 to PMT 1 ratio against it (the attenuation), both
beside the model's means, and the response of each cell against the model.

The places come from the spill's own hits (mc_events[i].kl_hits, matched to
the digits of event i by cell), measured along the cell from PMT 0 with the
geometry's PMT positions. matplotlib is imported only when a figure is
drawn, so that the rest of the run control keeps working under Python 2.7,
where it is not installed."""
from __future__ import absolute_import, division, print_function

import collections
import io
import json
import math
import numbers
import os
import sys
import textwrap

from ardonel_run.input.spill_source import open_input
from ardonel_run.kl.geometry import cell_length
from ardonel_run.kl.model import MIP_DEPOSIT_MEV, model_mean_charge
from ardonel_run.kl.readout_panels import (CAPTIONS as READOUT_CAPTIONS, NOISE_COLOUR,
                                           ReadoutPanels, readout_in_sight)
from ardonel_run.kl.scatter_points import thinned, thinning_note
from ardonel_run.kl.waveform_panels import (CAPTIONS as WAVEFORM_CAPTIONS, PULSES_KEPT,
                                            WaveformPanel, waveform_in_sight)
from ardonel_run.output.table_paths import is_hdf5_path
from ardonel_run.run_errors import UsageError

PMTS = (0, 1)
PMT_COLOURS = {0: "tab:blue", 1: "tab:orange"}
MODEL_COLOUR = "black"
FORMATS = ("png", "pdf", "svg")
# ADC axes end at this percentile of the counts; the digits above are counted.
AXIS_PERCENTILE = 99.0
SPECTRUM_BINS = 80
PEAK_SMOOTHING_BINS = 5
PEAK_FLOOR = 0.05
MIN_CELL_SLOTS = 32
POSITION_POINTS = 200
# The grid on which the model's means of the deposits are interpolated (a
# waveform's mean costs about a millisecond), its energies spaced by a
# constant factor.
MODEL_GRID_DISTANCES = 65
MODEL_GRID_ENERGIES = 33
POINTS_INK = 3000.0
# The figure's rows, its title above them and the last captions below (in).
ROW_INCHES = 5.5
TITLE_INCHES = 1.0
TITLE_GAP_INCHES = 0.1
CAPTION_INCHES = 1.2
# Characters of a caption's line per column of the figure's six.
CAPTION_CHARACTERS = 27
# What a physicist reads from each panel, under it.
CAPTIONS = {
    "spectra": "Each PMT's peak should sit near the model's mean for its deposits; the "
               "threshold cuts the low edge, and digits of noise alone (grey) stay near it.",
    "light": "Light per MeV falls with the distance to each PMT as the model's two-component "
             "attenuation says; the band's width is the photoelectron statistics.",
    "ratio": "The log ratio of the two ends depends on the place alone, not on the energy or "
             "the gain: the points should follow the model's curve.",
    "cells": "Each cell's median over the model: a cell or PMT away from 1 has a gain, a "
             "calibration or an attenuation of its own.",
}
CAPTIONS.update(READOUT_CAPTIONS)
CAPTIONS.update(WAVEFORM_CAPTIONS)


class PlotUnavailable(Exception):
    """Raised when this interpreter cannot draw: no Python 3 or no matplotlib."""


# The deposits of one event in one cell, with the ADC counts of its two PMTs
# (None where zero suppression dropped one): energy in MeV, the
# energy-weighted mean hit position (mm, global).
# times: the digit times of its two PMTs (ns, None where not written).
CellDeposit = collections.namedtuple("CellDeposit", ["cell", "energy", "position", "adc",
                                                     "times"])


# What the readout effects say of one digit.
ReadoutMarks = collections.namedtuple("ReadoutMarks", ["saturated", "noise_alone", "time"])


class DigitSample(object):
    """The KL digits of a file as parallel lists, the deposits that made
    them, and what was read."""

    def __init__(self):
        self.spills = 0
        self.error_spills = 0
        self.events = 0
        self.kl_hits = 0
        self.cells = []
        self.pmts = []
        self.adc_counts = []
        # Per digit, as the readout effects mark them when they are on: held
        # at the top of the ADC range, and made by no hit (an empty list of
        # truth links, or a cell that no hit of its event touched).
        self.saturated_flags = []
        self.noise_flags = []
        self.deposits = []
        self.recon_events = 0
        self.times = 0
        # The first PULSES_KEPT digits that carry their records: (cell, pmt,
        # charge, samples).
        self.pulses = []

    @property
    def saturated(self):
        return sum(self.saturated_flags)

    @property
    def noise_only(self):
        return sum(self.noise_flags)

    def add(self, cell, pmt, adc, marks):
        self.cells.append(cell)
        self.pmts.append(pmt)
        self.adc_counts.append(adc)
        self.saturated_flags.append(marks.saturated)
        self.noise_flags.append(marks.noise_alone)
        self.times += marks.time is not None

    def add_pulse(self, cell, pmt, adc, samples):
        if len(self.pulses) < PULSES_KEPT and isinstance(samples, list) and samples \
                and all(_is_integer(sample) for sample in samples):
            self.pulses.append((cell, pmt, adc, samples))

    def summary(self):
        return {"spills": self.spills, "error_spills": self.error_spills,
                "digits": len(self.adc_counts), "cells": len(set(self.cells))}


def default_figure_path(digits_path):
    """digits.png for digits.jsonl, in the working folder."""
    name = "digits" if digits_path == "-" else os.path.basename(digits_path)
    for suffix in (".gz", ".bz2", ".xz", ".jsonl", ".json", ".h5", ".hdf5"):
        if name.endswith(suffix):
            name = name[:-len(suffix)]
    return (name or "digits") + ".png"


def figure_format(path):
    """png, pdf or svg, as the suffix of path says."""
    suffix = os.path.splitext(path)[1].lstrip(".").lower()
    if suffix not in FORMATS:
        raise UsageError("the figure's name must end in .png, .pdf or .svg, not %s" % path)
    return suffix


def read_digit_sample(digits_path):
    """Every well-formed KL digit of a file ("-" for standard input, maybe
    compressed, or an HDF5 file of tables), and the deposits of the hits of
    its events; lines that are
    not spill documents, events without KL digits and malformed digits or
    hits are skipped."""
    if is_hdf5_path(digits_path):
        from ardonel_run.kl.table_sample import read_table_sample
        return read_table_sample(digits_path)
    sample = DigitSample()
    lines, _ = open_input(digits_path, "digits")
    for line in lines:
        document = _spill_document(line.decode("utf-8", "replace"))
        if document is None:
            continue
        sample.spills += 1
        if document.get("errors"):
            sample.error_spills += 1
        mc_events = _list_member(document, "mc_events")
        sample.events += len(mc_events)
        for index, event in enumerate(_list_member(document, "recon_events")):
            sample.recon_events += 1
            kl_hits = _member(mc_events[index], "kl_hits") if index < len(mc_events) else None
            hit_cells = set(hit[0] for hit in _hits(kl_hits)) if kl_hits is not None else None
            digits = {}
            for cell, pmt, adc, marks, samples in _kl_digits(event, hit_cells):
                sample.add(cell, pmt, adc, marks)
                sample.add_pulse(cell, pmt, adc, samples)
                digits[(cell, pmt)] = (adc, marks.time)
            if kl_hits is not None:
                _add_deposits(sample, kl_hits, digits)
        for event in mc_events[len(_list_member(document, "recon_events")):]:
            sample.kl_hits += len(_hits(_member(event, "kl_hits")))
    return sample


def _add_deposits(sample, kl_hits, digits):
    sums = collections.OrderedDict()
    for cell, energy, position in _hits(kl_hits):
        sample.kl_hits += 1
        total, weighted = sums.get(cell, (0.0, [0.0, 0.0, 0.0]))
        sums[cell] = (total + energy, [w + energy * x for w, x in zip(weighted, position)])
    for cell, (energy, weighted) in sums.items():
        adc = [digits.get((cell, pmt), (None, None))[0] for pmt in PMTS]
        times = [digits.get((cell, pmt), (None, None))[1] for pmt in PMTS]
        if energy > 0 and adc != [None, None]:
            sample.deposits.append(CellDeposit(cell, energy, [w / energy for w in weighted],
                                               adc, times))


def _hits(kl_hits):
    """(cell, energy, position) of each well-formed hit of a hit list."""
    found = []
    for hit in kl_hits if isinstance(kl_hits, list) else []:
        cell = _member(_member(hit, "channel_id"), "cell")
        energy = _member(hit, "energy_deposited")
        position = [_member(_member(hit, "position"), axis) for axis in ("x", "y", "z")]
        if _is_integer(cell) and _is_number(energy) and all(map(_is_number, position)):
            found.append((cell, energy, position))
    return found


def _spill_document(line):
    if not line.strip():
        return None
    try:
        document = json.loads(line)
    except ValueError:
        return None
    return document if isinstance(document, dict) else None


def _kl_digits(event, hit_cells):
    """(cell, pmt, adc, marks, samples) of each well-formed digit of a
    recon event; hit_cells, the cells its event's hits touched, None when
    unknown."""
    digits = _member(_member(event, "kl_event"), "kl_digits")
    for digit in _list_member(digits, "kl"):
        cell_pmt_adc = _cell_pmt_adc(digit)
        if cell_pmt_adc is not None:
            yield cell_pmt_adc + (_readout_marks(digit, cell_pmt_adc[0], hit_cells),
                                  _member(digit, "samples"))


def _readout_marks(digit, cell, hit_cells):
    time = _member(digit, "time")
    noise_alone = (_member(digit, "hits") == []
                   or (hit_cells is not None and cell not in hit_cells))
    return ReadoutMarks(_member(digit, "saturated") == 1, noise_alone,
                        time if _is_number(time) else None)


def _member(value, name):
    return value.get(name) if isinstance(value, dict) else None


def _list_member(value, name):
    member = _member(value, name)
    return member if isinstance(member, list) else []


def _cell_pmt_adc(digit):
    cell, pmt, adc = (_member(digit, name) for name in ("cell", "pmt", "charge_pm"))
    if not (_is_integer(cell) and cell >= 0 and pmt in PMTS and _is_integer(pmt)):
        return None
    if not _is_number(adc):
        return None
    return cell, pmt, adc


def _is_number(value):
    # Python's JSON reader also takes NaN and Infinity, which bin nowhere;
    # JSON true and false arrive as bool, which Python counts as a number.
    return (isinstance(value, numbers.Real) and not isinstance(value, bool)
            and not (math.isnan(value) or math.isinf(value)))


def _is_integer(value):
    return isinstance(value, numbers.Integral) and not isinstance(value, bool)


class FigureContext(object):
    """What the figure is drawn against: the datacards of the run (for the
    model's means and the threshold), its cells by number, and the words of
    the title."""

    def __init__(self, datacards, cells, seed, datacards_name):
        self.datacards = datacards
        self.cells = dict((cell.number, cell) for cell in cells)
        self.seed = seed
        self.datacards_name = datacards_name

    def threshold(self):
        if not self.datacards["Do_V1724_Zero_Suppression"]:
            return 0
        return int(self.datacards["V1724_Zero_Suppression_Threshold"])


def write_digit_plot(digits_path, output_path, context):
    """Draws the KL digits of a JSON-lines file of spills into output_path,
    in the format its suffix names. Returns what was plotted: the spills
    read, those carrying errors, the digits and the number of distinct
    cells among them."""
    figure_type = figure_format(output_path)
    plotting = _plotting_modules()
    sample = read_digit_sample(digits_path)
    # Records come only with the readout's other effects in sight.
    if waveform_in_sight(sample):
        rows = 5
    else:
        rows = 4 if readout_in_sight(context.datacards, sample) else 2
    figure = plotting.Figure(figsize=(15, ROW_INCHES * rows), dpi=100)
    plotting.FigureCanvasAgg(figure)
    # A fixed room above the title, whatever the figure's height.
    figure.suptitle(_title(digits_path, sample, context), fontsize=12,
                    y=1 - TITLE_GAP_INCHES / (ROW_INCHES * rows))
    if sample.adc_counts:
        FigureDrawing(figure, plotting.numpy, sample, context).draw(rows)
    else:
        figure.text(0.5, 0.5, "No KL digits in this file", ha="center", va="center",
                    fontsize=20, color="dimgray")
    image = io.BytesIO()
    figure.savefig(image, format=figure_type)
    return sample.summary(), image.getvalue()


def _title(digits_path, sample, context):
    summary = sample.summary()
    totals = "{0}, {1}, {2}, {3} in {4}".format(
        _counted(summary["spills"], "spill"), _counted(sample.events, "event"),
        _counted(sample.kl_hits, "KL hit"), _counted(summary["digits"], "digit"),
        _counted(summary["cells"], "cell"))
    if sample.saturated:
        totals += ", {0:,} saturated".format(sample.saturated)
    if sample.noise_only:
        totals += ", {0:,} of noise alone".format(sample.noise_only)
    if sample.error_spills:
        totals += ", {0} with errors".format(_counted(sample.error_spills, "spill"))
    name = "standard input" if digits_path == "-" else os.path.basename(digits_path)
    return "KL digits of {0}: {1}\nrun seed {2}, datacards {3}".format(
        name, totals, context.seed, context.datacards_name)


def _counted(number, noun):
    return "{0:,} {1}{2}".format(number, noun, "" if number == 1 else "s")


def _plotting_modules():
    """matplotlib's pieces for drawing off screen, without pyplot's global
    state or any display."""
    if sys.version_info[0] < 3:
        raise PlotUnavailable(_unavailable("this is Python {0}.{1}".format(*sys.version_info)))
    try:
        import numpy
        from matplotlib.backends.backend_agg import FigureCanvasAgg
        from matplotlib.figure import Figure
    except ImportError as error:
        raise PlotUnavailable(_unavailable("matplotlib cannot be imported: {0}".format(error)))
    return _Namespace(numpy=numpy, FigureCanvasAgg=FigureCanvasAgg, Figure=Figure)


def _unavailable(reason):
    return ("plotting needs Python 3 with matplotlib (Debian's python3-matplotlib, "
            "installed by scripts/setup); {0}".format(reason))


class _Namespace(object):
    def __init__(self, **members):
        self.__dict__.update(members)


def axis_top(numpy, values):
    """The end of an axis of values: their AXIS_PERCENTILE, rounded up to two
    significant figures, and at least 1."""
    top = float(numpy.percentile(values, AXIS_PERCENTILE))
    if top <= 0:
        return 1.0
    step = 10 ** (math.floor(math.log10(top)) - 1)
    return math.ceil(top / step) * step


def spectrum_peak(numpy, counts, edges, threshold):
    """The centre of the highest bin of the smoothed spectrum above the
    threshold and above the lowest PEAK_FLOOR of the axis, where deposits
    far from the PMT or of little energy pile up without a peak (with zero
    suppression off above all); None for a spectrum without counts there."""
    kernel = numpy.ones(PEAK_SMOOTHING_BINS) / PEAK_SMOOTHING_BINS
    smoothed = numpy.convolve(counts, kernel, mode="same")
    centres = (edges[:-1] + edges[1:]) / 2
    smoothed[centres <= max(threshold, edges[0] + PEAK_FLOOR * (edges[-1] - edges[0]))] = 0
    if not smoothed.any():
        return None
    return float(centres[int(numpy.argmax(smoothed))])


class FigureDrawing(object):
    """The four panels of one figure."""

    def __init__(self, figure, numpy, sample, context):
        self._figure = figure
        self._numpy = numpy
        self._sample = sample
        self._context = context

    def draw(self, rows):
        """The four panels of the digits, two rows of two of the readout
        when rows is 4 or more, and a row of the waveform's records when
        rows is 5; each with its caption."""
        height = ROW_INCHES * rows
        grid = self._figure.add_gridspec(rows, 6, left=0.06, right=0.97,
                                         top=1 - TITLE_INCHES / height,
                                         bottom=CAPTION_INCHES / height, hspace=0.6,
                                         wspace=1.2)
        places = self._places()
        panels = [(grid[0, :3], "spectra", self._draw_spectra),
                  (grid[0, 3:], "light", lambda axes: self._draw_light_per_mev(axes, places)),
                  (grid[1, :3], "ratio", lambda axes: self._draw_ratio(axes, places)),
                  (grid[1, 3:], "cells", lambda axes: self._draw_cell_response(axes, places))]
        if rows >= 4:
            readout = ReadoutPanels(self._numpy, self._sample, self._context,
                                    self._spectrum_top(), PMT_COLOURS)
            # Two panels a row, each as wide as those above.
            panels += [(grid[2 + index // 2, 3 * (index % 2):3 * (index % 2) + 3], name, draw)
                       for index, (name, draw) in enumerate(readout.panels(places))]
        if rows == 5:
            waveform = WaveformPanel(self._numpy, self._sample, self._context)
            panels.append((grid[4, :], "pulses", waveform.draw_pulses))
        for place, name, draw in panels:
            axes = self._figure.add_subplot(place)
            draw(axes)
            columns = place.colspan.stop - place.colspan.start
            axes.text(0.5, -0.15, textwrap.fill(CAPTIONS[name], CAPTION_CHARACTERS * columns),
                      transform=axes.transAxes, ha="center", va="top", fontsize="small",
                      color="0.3")

    def _spectrum_top(self):
        return axis_top(self._numpy, self._numpy.array(self._sample.adc_counts, dtype=float))

    def _draw_spectra(self, axes):
        numpy = self._numpy
        pmts = numpy.array(self._sample.pmts)
        adc = numpy.array(self._sample.adc_counts, dtype=float)
        noise_alone = numpy.array(self._sample.noise_flags, dtype=bool)
        top = axis_top(numpy, adc)
        edges = numpy.linspace(min(0.0, adc.min()), top, SPECTRUM_BINS + 1)
        threshold = self._context.threshold()
        for pmt in PMTS:
            counts_of = adc[(pmts == pmt) & ~noise_alone]
            if not counts_of.size:
                continue
            counts, _ = numpy.histogram(counts_of, bins=edges)
            above = int(numpy.count_nonzero(counts_of > top))
            axes.stairs(counts, edges, color=PMT_COLOURS[pmt], linewidth=1.5,
                        label="PMT {0}: {1:,} digits, {2:,} above {3:,.0f}".format(
                            pmt, counts_of.size, above, top))
            peak = spectrum_peak(numpy, counts, edges, threshold)
            if peak is not None:
                axes.axvline(peak, color=PMT_COLOURS[pmt], linestyle=":", linewidth=1.5,
                             label="PMT {0} peak near {1:,.0f}".format(pmt, peak))
        if noise_alone.any():
            counts, _ = numpy.histogram(adc[noise_alone], bins=edges)
            axes.stairs(counts, edges, color=NOISE_COLOUR, linewidth=1.5, fill=True, alpha=0.5,
                        label="noise alone, both PMTs: {0:,} digits".format(
                            int(noise_alone.sum())))
        mip = self._mip_mean()
        axes.axvline(mip, color=MODEL_COLOUR, linestyle="-.", linewidth=1,
                     label="model: {0:g} MeV at mid-cell, {1:,.0f}".format(MIP_DEPOSIT_MEV, mip))
        if self._context.datacards["Do_V1724_Zero_Suppression"]:
            near = numpy.count_nonzero(adc <= 2 * threshold) / adc.size
            label = "threshold: written above {0}; {1:.1%} of digits up to {2}".format(
                threshold, near, 2 * threshold)
        else:
            label = "zero suppression off: written above 0"
        axes.axvline(threshold, color="red", linestyle="--", linewidth=1.5, label=label)
        axes.annotate("threshold {0}".format(threshold), (threshold, 0.02),
                      xycoords=("data", "axes fraction"), xytext=(3, 0),
                      textcoords="offset points", color="red", fontsize="small", rotation=90)
        axes.set_xlim(edges[0], top)
        axes.set_title("ADC spectrum per PMT (axis to the {0:g}th percentile)".format(
            AXIS_PERCENTILE))
        axes.set_xlabel("charge_pm (ADC counts)")
        axes.set_ylabel("digits per bin")
        axes.legend(loc="upper right", fontsize="small")
        axes.grid(color="0.9", linewidth=0.5)

    def _mip_mean(self):
        """The model's mean ADC count of a minimum-ionising deposit at the
        middle of a cell."""
        lengths = [cell_length(cell) for cell in self._context.cells.values()]
        middle = self._numpy.median(lengths) / 2 if lengths else 0.0
        return model_mean_charge(self._context.datacards, MIP_DEPOSIT_MEV, middle)

    def _points_alpha(self, count):
        # Faint enough that a dense band shows its density, and a few
        # points still show.
        return min(0.8, max(0.1, POINTS_INK / max(count, 1)))

    def _places(self):
        """Arrays of the deposits in cells of the geometry: their place along
        the cell from PMT 0 (mm), the cell's length, energy (MeV), cell
        number, and ADC counts and times per PMT (NaN where not written)."""
        numpy = self._numpy
        rows = []
        for deposit in self._sample.deposits:
            cell = self._context.cells.get(deposit.cell)
            if cell is None:
                continue
            start, end = (numpy.array(pmt, dtype=float) for pmt in cell.pmts)
            length = cell_length(cell)
            along = float(numpy.dot(numpy.array(deposit.position) - start, end - start)) / length
            adc = [numpy.nan if count is None else count for count in deposit.adc]
            times = [numpy.nan if time is None else time for time in deposit.times]
            rows.append([along, length, deposit.energy, deposit.cell] + adc + times)
        return numpy.array(rows, dtype=float).reshape(-1, 4 + 2 * len(PMTS))

    def _no_hits(self, axes, title):
        axes.set_title(title)
        axes.text(0.5, 0.5, "no KL hits matched to digits\n(mc_events dropped?)",
                  ha="center", va="center", transform=axes.transAxes, color="dimgray")
        axes.set_xticks([])
        axes.set_yticks([])

    def _model_distances(self, length):
        along = self._numpy.linspace(0.0, length, POSITION_POINTS)
        return along, (along, length - along)

    def _draw_light_per_mev(self, axes, places):
        title = "ADC counts per MeV against the place of the deposit"
        if not len(places):
            self._no_hits(axes, title)
            return
        numpy = self._numpy
        along, energy = places[:, 0], places[:, 2]
        per_mev = [places[:, 4 + pmt] / energy for pmt in PMTS]
        written = numpy.concatenate([values[~numpy.isnan(values)] for values in per_mev])
        top = axis_top(numpy, written) * 1.15
        drawn, step = thinned(numpy.arange(len(places)))
        for pmt in PMTS:
            axes.scatter(along[drawn], per_mev[pmt][drawn], s=3,
                         alpha=self._points_alpha(len(drawn)), color=PMT_COLOURS[pmt],
                         linewidths=0, label="PMT {0}{1}".format(pmt, thinning_note(step)),
                         rasterized=True)
        length = float(numpy.median(places[:, 1]))
        curve_along, distances = self._model_distances(length)
        # The readout is not linear in the energy: the curve is that of the
        # median deposit.
        energy = float(numpy.median(places[:, 2]))
        for pmt in PMTS:
            axes.plot(curve_along, [model_mean_charge(self._context.datacards, energy, distance)
                                    / energy for distance in distances[pmt]],
                      color=MODEL_COLOUR, linewidth=1.2,
                      linestyle="-" if pmt == 0 else "--",
                      label="model mean, PMT {0}".format(pmt))
        axes.set_xlim(0, length)
        axes.set_ylim(0, top)
        above = int(numpy.count_nonzero(written > top))
        axes.set_title(title + (" ({0:,} above the axis)".format(above) if above else ""))
        axes.set_xlabel("place along the cell, from PMT 0 (mm)")
        axes.set_ylabel("ADC counts / deposited MeV")
        axes.legend(loc="upper center", ncol=2, fontsize="small", markerscale=4)
        axes.grid(color="0.9", linewidth=0.5)

    def _draw_ratio(self, axes, places):
        title = "Attenuation: ln(PMT 0 / PMT 1) against the place of the deposit"
        numpy = self._numpy
        both = places[(places[:, 4] > 0) & (places[:, 5] > 0)] if len(places) else places
        if not len(both):
            self._no_hits(axes, title)
            return
        drawn, step = thinned(both)
        axes.scatter(drawn[:, 0], numpy.log(drawn[:, 4] / drawn[:, 5]), s=3,
                     alpha=self._points_alpha(len(drawn)), color="tab:green", linewidths=0,
                     label="{0:,} deposits with both PMTs written{1}".format(
                         len(both), thinning_note(step)), rasterized=True)
        length = float(numpy.median(places[:, 1]))
        curve_along, distances = self._model_distances(length)
        energy = float(numpy.median(both[:, 2]))
        model = [math.log(model_mean_charge(self._context.datacards, energy, near)
                          / model_mean_charge(self._context.datacards, energy, far))
                 for near, far in zip(*distances)]
        axes.plot(curve_along, model, color=MODEL_COLOUR, linewidth=1.2, label="model means")
        axes.set_xlim(0, length)
        axes.set_title(title)
        axes.set_xlabel("place along the cell, from PMT 0 (mm)")
        axes.set_ylabel("ln(ADC PMT 0 / ADC PMT 1)")
        axes.legend(loc="upper right", fontsize="small", markerscale=4)
        axes.grid(color="0.9", linewidth=0.5)

    def _model_means(self, energies, distances):
        """The model's mean charge of each deposit, interpolated on a grid
        of energies and distances."""
        numpy = self._numpy
        # A deposit of no energy has no mean to compare with.
        energies = numpy.where(energies > 0, energies, numpy.nan)
        grid_energies = numpy.geomspace(numpy.nanmin(energies), numpy.nanmax(energies),
                                        MODEL_GRID_ENERGIES)
        grid_distances = numpy.linspace(distances.min(), distances.max(), MODEL_GRID_DISTANCES)
        rows = numpy.array([numpy.interp(distances, grid_distances,
                                         [model_mean_charge(self._context.datacards, energy,
                                                            distance)
                                          for distance in grid_distances])
                            for energy in grid_energies])
        upper = numpy.clip(numpy.searchsorted(grid_energies, numpy.nan_to_num(energies)), 1,
                           MODEL_GRID_ENERGIES - 1)
        # Linear in the energy between the nodes, as the mean nearly is.
        weight = (energies - grid_energies[upper - 1]) / numpy.maximum(
            grid_energies[upper] - grid_energies[upper - 1], 1e-300)
        columns = numpy.arange(len(energies))
        return (1 - weight) * rows[upper - 1, columns] + weight * rows[upper, columns]

    def _draw_cell_response(self, axes, places):
        title = "Response of each cell: median ADC counts / model mean"
        if not len(places):
            self._no_hits(axes, title)
            return
        numpy = self._numpy
        cell_slots = max(MIN_CELL_SLOTS, int(places[:, 3].max()) + 1)
        offsets = {0: -0.15, 1: 0.15}
        for pmt in PMTS:
            distance = places[:, 0] if pmt == 0 else places[:, 1] - places[:, 0]
            response = places[:, 4 + pmt] / self._model_means(places[:, 2], distance)
            cells, medians = [], []
            for cell in numpy.unique(places[:, 3]):
                values = response[(places[:, 3] == cell) & ~numpy.isnan(response)]
                if values.size:
                    cells.append(cell)
                    medians.append(numpy.median(values))
            axes.plot(numpy.array(cells) + offsets[pmt], medians, "o", markersize=4,
                      color=PMT_COLOURS[pmt], label="PMT {0}".format(pmt))
        axes.axhline(1.0, color=MODEL_COLOUR, linewidth=1, label="the model")
        axes.set_xlim(-0.5, cell_slots - 0.5)
        low, high = axes.get_ylim()
        axes.set_ylim(min(low, 0.8), max(high, 1.2))
        step = 1 if cell_slots <= 32 else 2 if cell_slots <= 64 else cell_slots // 16
        axes.set_xticks(range(0, cell_slots, step))
        axes.tick_params(axis="x", labelsize="small")
        axes.set_title(title)
        axes.set_xlabel("cell")
        axes.set_ylabel("median of ADC counts / model mean")
        axes.legend(loc="upper right", ncol=3, fontsize="small")
        axes.grid(color="0.9", linewidth=0.5)
