"""./ardonel calibrate: each KL channel's gain relative to the model and each
cell's attenuation, fitted from a digits file, written as a calibration file
that the digitizer and the reconstruction read (kl/calibration_fit.py fits).

Simulated digits give the truth of each sample: the deposits of the event in
the cell and their places, from its hits. Recorded digits have no hits: the
user gives the deposit (--energy), and the place along the cell comes from
the time difference of its two PMTs."""
from __future__ import absolute_import, division

import collections
import json
import math
import os
import sys

from ardonel_run.commands.digits_provenance import digits_provenance
from ardonel_run.input.input_digest import InputDigest
from ardonel_run.input.spill_source import SpillSource, open_input
from ardonel_run.kl.calibration_file import read_calibration_file
from ardonel_run.kl.datacards import GEOMETRY_KEY, parse_setting
from ardonel_run.kl.datacards_keys import CALIBRATION_KEY, CHAIN_KEYS
from ardonel_run.kl.geometry import cell_length, distance, kl_cells
from ardonel_run.output.atomic_output import AtomicOutput
from ardonel_run.output.output_clashes import refuse_clashes
from ardonel_run.run_errors import RunFailure, UsageError
from ardonel_run.version import program_version

REFUSAL = ("calibrate needs Python 3 with numpy and scipy, which Python 2.7 lacks here; run "
           "it under Python 3 (./ardonel calibrate ..., without --python 2.7)")
# A sample is used only where its mean charge is this many standard
# deviations above its channel's threshold (so that none is lost to zero
# suppression) and at most this fraction of the ADC range above the pedestal
# (so that none is lost to saturation).
THRESHOLD_SIGMAS = 8.0
RANGE_FRACTION = 0.7
# Recorded digits are used only where their place lies this many of its
# standard errors from the ends of the cell.
END_SIGMAS = 3.0
# The channels' members that a fit carries over from the run's calibration.
CARRIED_MEMBERS = ("pedestal", "noise", "threshold")


class Channel(object):
    """What the board did with one readout channel in the run."""

    def __init__(self, cell, pmt, datacards, entry):
        self.cell, self.pmt = cell, pmt
        self.entry = entry
        self.dead = entry.get("dead") is True
        self.noise_sigma = entry.get("noise", datacards.get("V1724_Noise_Sigma", 0.0))
        suppression = datacards.get("Do_V1724_Zero_Suppression", False)
        self.threshold = (entry.get("threshold", datacards["V1724_Zero_Suppression_Threshold"])
                          if suppression else 0)
        top = datacards.get("V1724_ADC_Range_Max")
        pedestal = entry.get("pedestal", datacards.get("V1724_Pedestal", 0))
        self.highest = None if top is None else RANGE_FRACTION * (top - pedestal)
        self.charges, self.energies, self.distances = [], [], []

    def pad(self):
        """Gives every sample as many deposits, adding deposits of 0."""
        width = max(len(energies) for energies in self.energies)
        for rows in (self.energies, self.distances):
            for row in rows:
                row.extend([0.0] * (width - len(row)))

    def usable(self, energies, distances, constants):
        """Whether a sample's mean charge (gain 1) is clear of the threshold
        and of the range."""
        mean, variance = constants.moments(energies, distances, self.noise_sigma)
        lowest = self.threshold + THRESHOLD_SIGMAS * variance ** 0.5
        return mean > lowest and (self.highest is None or mean < self.highest)


class Calibration(object):
    """The samples of every channel, gathered spill by spill."""

    def __init__(self, datacards, cells, energy, constants):
        calibration = datacards.get(CALIBRATION_KEY)
        entries = {}
        if calibration is not None:
            for entry in read_calibration_file(calibration).get("channels", []):
                entries[(entry["cell"], entry["pmt"])] = entry
        self.cells = collections.OrderedDict((cell.number, cell) for cell in
                                             sorted(cells, key=lambda cell: cell.number))
        self.channels = collections.OrderedDict(
            ((number, pmt), Channel(number, pmt, datacards, entries.get((number, pmt), {})))
            for number in self.cells for pmt in (0, 1))
        self.energy = energy
        self.constants = constants
        self.light_speed = datacards.get("KLfibreLightSpeed")
        self.gate = (datacards.get("KLtimeWindowStart", -float("inf")),
                     datacards.get("KLtimeWindowEnd", float("inf")))
        self.spills = 0
        self.hits = 0

    def fitted(self, channel):
        """Whether the channel gets a gain: it is live and, for recorded
        digits, its cell's other PMT too (the place needs both times)."""
        if channel.dead:
            return False
        return self.energy is None or not self.channels[(channel.cell, 1 - channel.pmt)].dead

    def unplaced(self):
        """The live channels that recorded digits give no place for."""
        return [channel for channel in self.channels.values()
                if not channel.dead and not self.fitted(channel)]

    def add_spill(self, spill):
        self.spills += 1
        events = spill.get("recon_events") or []
        hits = spill.get("mc_events") or []
        for index, event in enumerate(events):
            digits = _event_digits(event)
            if self.energy is None:
                event_hits = hits[index].get("kl_hits", []) if index < len(hits) else []
                self._add_simulated(event_hits, digits)
            else:
                self._add_recorded(digits)

    def _add_simulated(self, hits, digits):
        deposits = collections.defaultdict(list)
        for hit in hits:
            deposits[hit["channel_id"]["cell"]].append(hit)
        self.hits += len(hits)
        for number, cell_hits in deposits.items():
            cell = self.cells.get(number)
            if cell is None:
                continue
            for pmt in (0, 1):
                distances = [distance([hit["position"][axis] for axis in "xyz"], cell.pmts[pmt])
                             for hit in cell_hits]
                inside = [index for index, hit in enumerate(cell_hits)
                          if self._in_gate(hit, distances[index])]
                self._add(number, pmt, digits.get((number, pmt)),
                          [cell_hits[index]["energy_deposited"] for index in inside],
                          [distances[index] for index in inside])

    def _in_gate(self, hit, along):
        """Whether the light of a hit reaches the PMT `along` mm away inside
        the board's gate, which the light outside gives no charge."""
        if self.light_speed is None:
            return True
        arrival = hit["time"] + along / self.light_speed
        return self.gate[0] <= arrival <= self.gate[1]

    def _add_recorded(self, digits):
        for number, cell in self.cells.items():
            pair = [digits.get((number, pmt)) for pmt in (0, 1)]
            if any(digit is None or "time" not in digit for digit in pair):
                continue
            length = cell_length(cell)
            toward_pmt0 = (pair[1]["time"] - pair[0]["time"]) / 2.0 * self.light_speed
            # The fit takes the error of the place as Gaussian about the true
            # one, which it is only away from the ends, where no deposit lies
            # beyond.
            margin = END_SIGMAS * self.constants.place_sigma
            if not margin <= length / 2.0 - abs(toward_pmt0):
                continue
            for pmt, along in ((0, length / 2.0 - toward_pmt0), (1, length / 2.0 + toward_pmt0)):
                self._add(number, pmt, pair[pmt], [self.energy], [along])

    def _add(self, cell, pmt, digit, energies, distances):
        channel = self.channels[(cell, pmt)]
        if channel.dead or digit is None or digit.get("saturated"):
            return
        if not channel.usable(energies, distances, self.constants):
            return
        channel.charges.append(digit["charge_pm"])
        channel.energies.append(list(energies))
        channel.distances.append(list(distances))


def time_place_sigma(datacards, photoelectrons):
    """The standard error of the place from a time difference (mm): half the
    difference of two times, each smeared by sqrt(a^2 / npe + b^2)
    (KLtimeResolutionStochastic a, KLtimeResolution b, npe the
    photoelectrons at that PMT, one count per PMT in `photoelectrons`) and
    cut to a bin of V1724_TDC_Bin_Width (a uniform error of a twelfth of its
    square), times the light's speed. With samples the time is the
    pulse's, and a adds nothing."""
    width = datacards.get("V1724_TDC_Bin_Width", 0.0)
    stochastic = (0.0 if datacards.get("V1724_Samples") is not None
                  else datacards.get("KLtimeResolutionStochastic", 0.0))
    constant = datacards.get("KLtimeResolution", 0.0) ** 2 + width ** 2 / 12.0
    time_variance = sum(stochastic ** 2 / count + constant for count in photoelectrons)
    return datacards["KLfibreLightSpeed"] * math.sqrt(time_variance) / 2.0


def photoelectrons_at(datacards, energy, along):
    """The mean photoelectrons at a PMT of a deposit of `energy` MeV at
    `along` mm from it."""
    light = (datacards["KLattLengthLongNorm"] * math.exp(-along / datacards["KLattLengthLong"])
             + datacards["KLattLengthShortNorm"]
             * math.exp(-along / datacards["KLattLengthShort"]))
    return (energy * light * datacards["KLlightCollectionEff"] * datacards["KLlightGuideEff"]
            * datacards["KLquantumEff"] / datacards["KLconversionFactor"])


def middle_photoelectrons(datacards, cells, energy):
    """The photoelectrons at each PMT of a deposit of `energy` MeV in the
    middle of the first cell: the counts that set the time's stochastic
    term of every sample (its place's error is taken as one for the run)."""
    half = cell_length(min(cells, key=lambda cell: cell.number)) / 2.0
    return [photoelectrons_at(datacards, energy, half)] * 2


def _channel_noise(datacards):
    """Whether the run's calibration gives some channel a noise above 0."""
    calibration = datacards.get(CALIBRATION_KEY)
    return calibration is not None and any(
        entry.get("noise", 0.0) > 0 for entry in read_calibration_file(calibration).get(
            "channels", []))


def _event_digits(event):
    """{(cell, pmt): digit} of a recon event."""
    try:
        digits = event["kl_event"]["kl_digits"]["kl"]
    except (KeyError, TypeError):
        return {}
    return dict(((digit["cell"], digit["pmt"]), digit) for digit in digits)


def calibrate_digits(options, note, warn):
    """Writes the calibration file; note takes the closing line, warn each
    warning."""
    if sys.version_info[0] < 3:
        raise UsageError(REFUSAL)
    try:
        from ardonel_run.kl.calibration_fit import ModelConstants
    except ImportError as error:
        raise UsageError("calibrate needs Debian's python3-scipy (scripts/setup installs it) "
                         "for %s: %s" % (sys.executable, error))
    _refuse_bad_options(options)
    provenance = _run_provenance(options)
    datacards = provenance.datacards
    cells = kl_cells(datacards[GEOMETRY_KEY])
    place_sigma = (0.0 if options.energy is None else time_place_sigma(
        datacards, middle_photoelectrons(datacards, cells, options.energy)))
    constants = ModelConstants(datacards, place_sigma, _channel_noise(datacards))
    calibration = Calibration(datacards, cells, options.energy, constants)
    digest = _read_digits(options.digits, calibration)
    if options.energy is None and not calibration.hits:
        raise UsageError("digits %s carry no KL hits: for recorded data give the deposit "
                         "of each cell with --energy MEV" % options.digits)
    for channel in calibration.unplaced():
        warn("cell %d PMT %d keeps the model's gain: its cell's other PMT is dead, so "
             "recorded digits give no place" % (channel.cell, channel.pmt))
    _refuse_thin_channels(calibration, options.min_digits)
    fits = _fitted_cells(calibration, constants)
    _warn_of_bounds(fits, warn)
    document = calibration_document(calibration, fits, _description(
        options, provenance, digest, calibration))
    with AtomicOutput(options.output, "calibration") as output:
        output.write((json.dumps(document, indent=1) + "\n").encode("utf-8"))
    if options.plot:
        from ardonel_run.kl.calibration_plot import write_calibration_plot
        write_calibration_plot(options.plot, calibration, fits, constants)
    live = sum(1 for channel in calibration.channels.values() if calibration.fitted(channel))
    note("wrote %s: %d gains and %d cells' attenuation from %d spills%s" % (
        options.output, live, len(fits), calibration.spills,
        ", figure " + options.plot if options.plot else ""))
    return 0


def _run_provenance(options):
    """The DigitsProvenance of the digits, once the files are known to be
    fit for the run."""
    if options.digits != "-" and not os.access(options.digits, os.R_OK):
        raise UsageError("cannot read digits %s" % options.digits)
    settings = [parse_setting(setting) for setting in options.settings]
    provenance = digits_provenance(options.digits, options.datacards, options.geometry,
                                   settings, None, options.strict, CHAIN_KEYS)
    datacards = provenance.datacards
    outputs = [("calibration", options.output)]
    if options.plot:
        from ardonel_run.kl.digit_plot import figure_format
        figure_format(options.plot)
        outputs.append(("figure", options.plot))
    refuse_clashes([("digits", options.digits), ("datacards", options.datacards),
                    ("geometry", datacards[GEOMETRY_KEY])], outputs)
    if options.energy is not None and not datacards.get("KLfibreLightSpeed"):
        raise UsageError("calibrate --energy takes the place along each cell from the time "
                         "difference of its PMTs, and the run's datacards have no "
                         "KLfibreLightSpeed: its digits carry no time")
    return provenance


def _warn_of_bounds(fits, warn):
    for fit in fits:
        if fit.at_bound:
            warn("cell %d: the fit left its attenuation's %s at the end of the range, so its "
                 "error means nothing: the %d samples do not tell the two components apart"
                 % (fit.cell, " and ".join(fit.at_bound), fit.samples))


def _refuse_bad_options(options):
    if options.energy is not None and not options.energy > 0:
        raise UsageError("--energy needs a deposit above 0 MeV")
    if options.min_digits < 2:
        raise UsageError("--min-digits needs 2 or more")


def _read_digits(path, calibration):
    digest = InputDigest(path if path == "-" else os.path.abspath(path))
    lines, _ = open_input(path, "digits", digest)
    for index, _, line in SpillSource(lines, name="digits"):
        try:
            spill = json.loads(line.decode("utf-8"))
        except ValueError as error:
            raise UsageError("digits %s, spill %d: not JSON: %s" % (path, index, error))
        try:
            calibration.add_spill(spill)
        except (KeyError, TypeError, AttributeError) as error:
            raise UsageError("digits %s, spill %d: no digits or hits of the KL digitizer's "
                             "form (%s)" % (path, index, error))
    digest.finish(read_to_end=True)
    return digest


def _refuse_thin_channels(calibration, min_digits):
    thin = ["cell %d PMT %d (%d)" % (channel.cell, channel.pmt, len(channel.charges))
            for channel in calibration.channels.values()
            if calibration.fitted(channel) and len(channel.charges) < min_digits]
    if thin:
        raise UsageError("too few digits to fit, fewer than --min-digits %d clear of the "
                         "threshold and the range%s, in %d channels: %s" % (
                             min_digits, "" if calibration.energy is None
                             else " and placed clear of the cell's ends", len(thin),
                             ", ".join(thin)))


def _fitted_cells(calibration, constants):
    from ardonel_run.kl.calibration_fit import ChannelSamples, fit_cell
    fits = []
    for number in calibration.cells:
        samples = []
        for pmt in (0, 1):
            channel = calibration.channels[(number, pmt)]
            if not calibration.fitted(channel):
                continue
            channel.pad()
            samples.append(ChannelSamples(pmt, channel.charges, channel.energies,
                                          channel.distances, channel.noise_sigma))
        if not samples:
            continue
        fit = fit_cell(number, samples, constants)
        if fit is None:
            raise RunFailure("the fit of cell %d did not converge" % number)
        fits.append(fit)
    return fits


def _number(value):
    """A fitted number as written: six significant digits."""
    return float("%.6g" % value)


def calibration_document(calibration, fits, description):
    """The calibration file's object: the channels in channel order, the dead
    ones as the run had them, and the cells' attenuation."""
    gains = dict(((fit.cell, channel.pmt), channel) for fit in fits for channel in fit.channels)
    channels = []
    for key, channel in calibration.channels.items():
        entry = collections.OrderedDict([("cell", channel.cell), ("pmt", channel.pmt)])
        for member in CARRIED_MEMBERS:
            if member in channel.entry:
                entry[member] = channel.entry[member]
        if channel.dead:
            entry["dead"] = True
        elif key in gains:
            fitted = gains[key]
            entry["gain"] = _number(fitted.gain)
            entry["gain_error"] = _number(fitted.gain_error)
            entry["fit"] = collections.OrderedDict([("digits", fitted.digits),
                                                    ("chi2", _number(fitted.chi2)),
                                                    ("ndf", fitted.ndf)])
        channels.append(entry)
    cells = [collections.OrderedDict([
        ("cell", fit.cell),
        ("attenuation", _attenuation_record(fit.attenuation)),
        ("attenuation_error", _attenuation_record(fit.attenuation_error)),
        ("fit", collections.OrderedDict([("samples", fit.samples), ("chi2", _number(fit.chi2)),
                                         ("ndf", fit.ndf), ("at_bound", fit.at_bound)]))])
        for fit in fits]
    return collections.OrderedDict([("description", description), ("channels", channels),
                                    ("cells", cells)])


def _attenuation_record(attenuation):
    return collections.OrderedDict([("long", _number(attenuation.long)),
                                    ("short", _number(attenuation.short)),
                                    ("long_weight", _number(attenuation.long_weight)),
                                    ("short_weight", _number(attenuation.short_weight))])


def _description(options, provenance, digest, calibration):
    """What the file was fitted from, in the one free member that every
    reader of a calibration file takes."""
    mode = ("simulated digits" if options.energy is None
            else "recorded digits of %s MeV deposits" % _shortest(options.energy))
    return ("KL gains and attenuation fitted by ardonel calibrate %s from %d spills of %s "
            "(%d bytes, SHA-256 %s), %s, datacards %s, at least %d digits a channel" % (
                program_version(), calibration.spills,
                "standard input" if digest.path == "-" else digest.path, digest.size,
                digest.sha256, mode, provenance.source, options.min_digits))


def _shortest(number):
    return "%.15g" % number
