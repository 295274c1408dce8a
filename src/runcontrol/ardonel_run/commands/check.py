"""./ardonel check: the datacards of a run as the digitizer would read them,
its cell map, the gains its channels get at birth (the drawn miscalibration
in) and what the model expects of a minimum-ionising deposit; with spills,
where their hits lie; nothing is digitized. With --json, the datacards and
the gains as one JSON object, for a closure of a calibration."""
from __future__ import absolute_import, division

import collections
import json
import sys

from ardonel_run.commands.run_folder import RunFolder
from ardonel_run.kl.calibration_file import read_calibration_file, refuse_unfit_calibration_file
from ardonel_run.kl.datacards import (GeometryFile, parse_setting, refuse_problems,
                                      resolved_datacards)
from ardonel_run.kl.datacards_keys import CALIBRATION_KEY, GEOMETRY_KEY, KNOWN_KEYS, value_text
from ardonel_run.kl.datacards_report import report_datacards
from ardonel_run.kl.geometry import cell_length, kl_cells
from ardonel_run.kl.model import MIP_DEPOSIT_MEV, model_mean_charge
from ardonel_run.kl.physical_sanity import raise_or_warn, scanned_hits
from ardonel_run.kl.spill_digitizer import SpillDigitizer

FOREIGN_KEY_NOTE = "(not read by the KL digitizer)"
GAIN_CELLS_PER_LINE = 4
# The members of a calibration entry, in the order a line gives them.
CALIBRATION_MEMBERS = (("gain", "gain %s"), ("pedestal", "pedestal %s ADC counts"),
                       ("noise", "noise sigma %s ADC counts"),
                       ("threshold", "threshold %s ADC counts"))


def number_ranges(numbers):
    """Sorted whole numbers as "0-3, 7, 9-10"."""
    ranges = []
    for number in sorted(numbers):
        if ranges and number == ranges[-1][1] + 1:
            ranges[-1][1] = number
        else:
            ranges.append([number, number])
    return ", ".join(str(low) if low == high else "%d-%d" % (low, high) for low, high in ranges)


def channel_text(entry):
    """What a calibration entry changes, as "dead" or "gain 1.04, pedestal
    104 ADC counts"."""
    if entry.get("dead"):
        return "dead"
    return ", ".join(text % value_text(entry[member]) for member, text in CALIBRATION_MEMBERS
                     if member in entry) or "as the datacards"


def gains_document(datacards, gains):
    """The datacards and the gain of every readout channel at birth as one
    JSON object: {"datacards": {...}, "channels": [{"cell", "pmt", "gain",
    "dead"}, ...]}, the channels in channel order."""
    channels = [collections.OrderedDict([("cell", cell), ("pmt", pmt), ("gain", gain),
                                         ("dead", dead)])
                for cell, pmt, gain, dead in gains]
    return collections.OrderedDict([("datacards", datacards), ("channels", channels)])


class CheckCommand(object):
    """One check with the parsed options; writes its report to out."""

    def __init__(self, options, out):
        self._options = options
        self._out = out
        settings = [parse_setting(setting) for setting in options.settings]
        # Read once (the file may be a pipe); refused as digitize refuses.
        self._datacards, self._origins = resolved_datacards(options.datacards,
                                                            options.geometry, settings)
        refuse_problems(self._datacards, self._origins, options.strict)

    def run(self):
        report_datacards(self._datacards, self._options, self._say)
        geometry = GeometryFile(self._datacards)
        refuse_unfit_calibration_file(self._datacards)
        with RunFolder() as folder:
            copy_path = folder.write("geometry.json", geometry.text)
            # The digitizer's birth names what is wrong with the file first.
            digitizer = SpillDigitizer.born(geometry.datacards_text(self._datacards, copy_path),
                                            0, copy_path, geometry.name)
            gains = digitizer.channel_gains()
            digitizer.death()
            cells = kl_cells(copy_path)
        if self._options.input is not None:
            raise_or_warn(scanned_hits(self._options.input, cells).warnings(),
                          self._options.strict, self._say)
        if self._options.json:
            self._write(json.dumps(gains_document(self._datacards, gains), indent=1))
            return 0
        self._datacards_lines()
        self._cell_lines(geometry.name, cells)
        self._calibration_lines(cells)
        self._gain_lines(gains)
        self._expectation_lines(cells)
        return 0

    def _write(self, line=""):
        self._out.write(line + "\n")

    @staticmethod
    def _say(line):
        sys.stderr.write("ardonel check: %s\n" % line)

    def _datacards_lines(self):
        self._write("datacards %s, resolved:" % self._options.datacards)
        width = max(len(name) for name in self._datacards)
        default_origin = self._origins[None]
        for name, value in self._datacards.items():
            text = value if name == GEOMETRY_KEY else value_text(value)
            unit = KNOWN_KEYS[name].unit if name in KNOWN_KEYS else FOREIGN_KEY_NOTE
            origin = self._origins.get(name)
            line = "  %-*s  %s%s" % (width, name, text, "  " + unit if unit else "")
            if origin != default_origin:
                line += "  (from %s)" % origin
            self._write(line)

    def _cell_lines(self, geometry_name, cells):
        self._write()
        lengths = sorted(set(round(cell_length(cell), 3) for cell in cells))
        heights = [cell.centre[1] for cell in cells]
        self._write("geometry %s: %d KL cells, numbered %s" % (
            geometry_name, len(cells), number_ranges(cell.number for cell in cells)))
        self._write("  PMT 0 to PMT 1: %s mm; cell centres at y from %g to %g mm" % (
            ", ".join("%g" % length for length in lengths), min(heights), max(heights)))

    def _calibration_lines(self, cells):
        """The calibration file's channels as the digitizer read them at
        birth, which has already refused an entry it cannot use."""
        path = self._datacards.get(CALIBRATION_KEY)
        if path is None:
            return
        calibration = read_calibration_file(path)
        channels = sorted(calibration.get("channels", []),
                          key=lambda entry: (entry["cell"], entry["pmt"]))
        self._write()
        self._write("calibration %s: %d of the %d readout channels differ from the datacards"
                    % (path, len(channels), 2 * len(cells)))
        if "description" in calibration:
            self._write("  %s" % calibration["description"])
        lengths = dict((cell.number, cell_length(cell)) for cell in cells)
        for entry in channels:
            line = "  cell %d PMT %d: %s" % (entry["cell"], entry["pmt"], channel_text(entry))
            if "gain" in entry and not entry.get("dead"):
                middle = lengths[entry["cell"]] / 2
                line += " (%g MeV at the middle: %.0f ADC counts, not %.0f)" % (
                    MIP_DEPOSIT_MEV,
                    model_mean_charge(self._datacards, MIP_DEPOSIT_MEV, middle, entry["gain"]),
                    model_mean_charge(self._datacards, MIP_DEPOSIT_MEV, middle))
            self._write(line)
        spread = self._datacards.get("KLgainMiscalibrationSpread", 0)
        if spread:
            self._write("  and every channel's gain times max(0, 1 + %s g), g drawn at birth "
                        "with KLmiscalibrationSeed %d" % (value_text(spread),
                                                          self._datacards["KLmiscalibrationSeed"]))

    def _gain_lines(self, gains):
        """The gain each channel gets at birth, four cells to a line;
        nothing when every channel's is 1."""
        if all(gain == 1.0 and not dead for _, _, gain, dead in gains):
            return
        self._write()
        self._write("gains at birth (the calibration file's times the miscalibration), "
                    "PMT 0 and PMT 1:")
        cells = collections.OrderedDict()
        for cell, _, gain, dead in gains:
            cells.setdefault(cell, []).append("dead" if dead else "%.5f" % gain)
        texts = ["cell %2d %7s %7s" % ((cell,) + tuple(pair)) for cell, pair in cells.items()]
        for first in range(0, len(texts), GAIN_CELLS_PER_LINE):
            self._write("  " + "   ".join(texts[first:first + GAIN_CELLS_PER_LINE]))

    def _expectation_lines(self, cells):
        self._write()
        self._write("expected mean charge in ADC counts of a %g MeV deposit at time 0, from "
                    "the model's means through the readout (before zero suppression):"
                    % MIP_DEPOSIT_MEV)
        shown = set()
        for cell in cells:
            length = round(cell_length(cell), 3)
            if length in shown:
                continue
            shown.add(length)
            self._write("  %-20s  %7s  %7s" % ("cell %d (%g mm)" % (cell.number, length),
                                                "PMT 0", "PMT 1"))
            for place, at_pmt0 in (("at PMT 0", 0.0), ("middle", length / 2),
                                   ("at PMT 1", length)):
                means = [model_mean_charge(self._datacards, MIP_DEPOSIT_MEV, distance)
                         for distance in (at_pmt0, length - at_pmt0)]
                self._write("    %-18s  %7.0f  %7.0f" % (place, means[0], means[1]))
        self._write()
        if self._datacards["Do_V1724_Zero_Suppression"]:
            self._write("zero suppression on: a digit is written above %d ADC counts"
                        % int(self._datacards["V1724_Zero_Suppression_Threshold"]))
        else:
            self._write("zero suppression off: a digit is written above 0 ADC counts")
