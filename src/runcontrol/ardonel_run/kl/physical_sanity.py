"""Inputs that the digitizer takes but no detector gives: efficiencies above
1, attenuation weights that do not add to 1, and KL hits that lie outside
their cell or beyond one of its photomultipliers. Each kind is one warning
with a count; the digits stay those of the input as it is."""
from __future__ import absolute_import, division

import itertools
import json
import math
import sys

from ardonel_run.input.spill_source import SpillSource, open_input
from ardonel_run.kl.datacards_keys import realistic_keys
from ardonel_run.run_errors import UsageError

# Weights written with a few decimals add to 1 up to the rounding of doubles.
WEIGHT_SUM_TOLERANCE = 1e-9
# The native scan adds as sum() did before it compensated (3.12).
NATIVE_SCAN_SUMS_AS_HERE = sys.version_info < (3, 12)
PYTHON_2 = sys.version_info[0] == 2
# A cell number the native scan holds.
NATIVE_CELL_LIMIT = 2 ** 63


def datacards_warnings(datacards):
    """The warnings of the datacards' constants, one line per kind: the
    efficiencies and the attenuation weights are those that the
    digitizer's table of keys names so."""
    warnings = []
    above_one = [name for name in realistic_keys("efficiency") if datacards.get(name, 0) > 1]
    if above_one:
        warnings.append("%d %s above 1: %s" % (
            len(above_one), "efficiency" if len(above_one) == 1 else "efficiencies",
            ", ".join("%s %s" % (name, json.dumps(datacards[name])) for name in above_one)))
    weight_keys = realistic_keys("attenuation weight")
    weights = [datacards.get(name) for name in weight_keys]
    if None not in weights and abs(sum(weights) - 1) > WEIGHT_SUM_TOLERANCE:
        warnings.append("the attenuation weights %s add to %s, not 1" % (
            " + ".join("%s %s" % (name, json.dumps(weight))
                       for name, weight in zip(weight_keys, weights)),
            "%.12g" % sum(weights)))
    return warnings


class CellVolume(object):
    """Where a cell's hits can lie: between its two photomultipliers along
    the line that joins them, and closer to that line than half the
    distance to the nearest other cell's centre (no limit for a lone
    cell)."""

    def __init__(self, cell, nearest):
        """nearest: the distance from the cell's centre to the nearest
        other cell's, None for a lone cell."""
        self._start = cell.pmts[0]
        self._axis = [b - a for a, b in zip(cell.pmts[0], cell.pmts[1])]
        length_squared = sum(component ** 2 for component in self._axis)
        self._inverse_length_squared = 1 / length_squared if length_squared else 0.0
        self._radius_squared = (nearest / 2) ** 2 if nearest is not None else None

    def constants(self):
        """The volume as the native scan takes it."""
        return tuple(self._start) + tuple(self._axis) + (self._inverse_length_squared,
                                                         self._radius_squared)

    def misplacement(self, position):
        """(outside the cell, beyond a PMT) of position."""
        offset = [p - s for p, s in zip(position, self._start)]
        along = sum(o * a for o, a in zip(offset, self._axis)) * self._inverse_length_squared
        beyond = not 0 <= along <= 1
        if self._radius_squared is None:
            return False, beyond
        off_axis = sum((o - along * a) ** 2 for o, a in zip(offset, self._axis))
        return off_axis > self._radius_squared, beyond


class HitKind(object):
    """One kind of impossible hit: how many, and the first one's place."""

    def __init__(self, text):
        self.text = text
        self.count = 0
        self.first = None

    def add(self, place, count=1):
        """Counts count hits, the first of them at place."""
        if count and self.first is None:
            self.first = place
        self.count += count


class HitSanity(object):
    """Counts the KL hits of spills that lie outside their cell's volume or
    beyond one of its photomultipliers. A hit whose cell, or whose position,
    the digitizer cannot read is its own recorded failure, not counted.
    Lines are scanned natively where the native scan reads them as the
    decoder here would; natively False scans every line here."""

    def __init__(self, cells, natively=True):
        self._volumes = dict((cell.number, CellVolume(cell, nearest))
                             for cell, nearest in zip(cells, nearest_distances(cells)))
        self._native_volumes = (_native_volumes(self._volumes)
                                if natively and NATIVE_SCAN_SUMS_AS_HERE else None)
        self.hits = 0
        self.spills = 0
        self.outside = HitKind("lie outside their cell, farther from the line between its "
                               "PMTs than half the distance to the nearest other cell's centre")
        self.beyond = HitKind("lie beyond a PMT of their cell")

    def scan_line(self, index, line):
        """Counts the hits of the spill line of index."""
        self.spills += 1
        if self._native_volumes is not None and self._scan_natively(index, line):
            return
        try:
            spill = json.loads(_decodable(line))
        except ValueError:
            return
        for event_index, event in _members(spill, "mc_events"):
            for hit_index, hit in _members(event, "kl_hits"):
                self._scan_hit(hit, (index, event_index, hit_index))

    def _scan_natively(self, index, line):
        """Whether the native scan read the line and its hits are counted."""
        try:
            text = line if isinstance(line, (bytes, bytearray)) else line.encode("utf-8")
        except UnicodeError:
            return False
        from _Ardonel import Ardonel
        found = Ardonel.misplaced_kl_hits(text, self._native_volumes)
        if found is None:
            return False
        hits, outside, outside_event, outside_hit, beyond, beyond_event, beyond_hit = found
        self.hits += hits
        self.outside.add((index, outside_event, outside_hit), outside)
        self.beyond.add((index, beyond_event, beyond_hit), beyond)
        return True

    def _scan_hit(self, hit, place):
        volume = self._volumes.get(_cell_number(hit))
        position = _position(hit)
        if volume is None or position is None:
            return
        self.hits += 1
        outside, beyond = volume.misplacement(position)
        if outside:
            self.outside.add(place)
        if beyond:
            self.beyond.add(place)

    def warnings(self, scope=""):
        """One line per kind found; scope says which spills were scanned."""
        return ["%d of %d KL hits%s %s (first: spill %d, event %d, KL hit %d)"
                % ((kind.count, self.hits, scope, kind.text) + kind.first)
                for kind in (self.outside, self.beyond) if kind.count]


def nearest_distances(cells):
    """The distance from each cell's centre to the nearest centre of a cell
    of another number (None where there is none), in the order of cells.
    Each pair's squared distance is summed once, as distance() sums it, and
    the root taken of the least: the same value as the least distance. Each
    cell meets the others in their order, and keeps the first of equal
    ones, as min() does."""
    least = [None] * len(cells)
    for index, cell in enumerate(cells):
        for other_index in range(index + 1, len(cells)):
            other = cells[other_index]
            if other.number != cell.number:
                squared = _squared_distance(cell.centre, other.centre)
                if least[index] is None or squared < least[index]:
                    least[index] = squared
                if least[other_index] is None or squared < least[other_index]:
                    least[other_index] = squared
    return [None if squared is None else math.sqrt(squared) for squared in least]


def _squared_distance(centre, other):
    """The sum of the squares of the differences, in axis order, as sum()
    adds them from 0 (which leaves a square unchanged)."""
    if len(centre) == 3 and len(other) == 3:
        return (centre[0] - other[0]) ** 2 + (centre[1] - other[1]) ** 2 + \
            (centre[2] - other[2]) ** 2
    return sum([(x - y) ** 2 for x, y in zip(centre, other)])


def _decodable(line):
    """line as the decoder takes it: bytes as UTF-8 text; a bytearray (a
    long line) as it is, but on Python 2, whose decoder takes none."""
    if isinstance(line, bytes) or (isinstance(line, bytearray) and PYTHON_2):
        return bytes(line).decode("utf-8")
    return line


def _native_volumes(volumes):
    """The volumes as the native scan takes them, None where it cannot hold
    a cell's number."""
    if any(not -NATIVE_CELL_LIMIT <= number < NATIVE_CELL_LIMIT for number in volumes):
        return None
    return dict((number, volume.constants()) for number, volume in volumes.items())


def _members(document, name):
    """(index, member) of the array document[name], when both are there."""
    array = document.get(name) if isinstance(document, dict) else None
    if not isinstance(array, list):
        return []
    return [(index, member) for index, member in enumerate(array) if isinstance(member, dict)]


# What the JSON decoder gives for a number, tested first: the abstract
# class's test costs more than the rest of a hit's scan, and its module is
# loaded only for another value.
DECODED_NUMBERS = (int, float)


def _is_number(value):
    if type(value) in DECODED_NUMBERS:
        return True
    import numbers
    return isinstance(value, numbers.Real) and not isinstance(value, bool)


def _cell_number(hit):
    channel = hit.get("channel_id")
    cell = channel.get("cell") if isinstance(channel, dict) else None
    return int(cell) if _is_number(cell) and cell == int(cell) else None


def _position(hit):
    position = hit.get("position")
    if not isinstance(position, dict):
        return None
    components = [position.get(axis) for axis in ("x", "y", "z")]
    return components if all(_is_number(value) for value in components) else None


def scanned_hits(path, cells, spill_range=None, spills=None):
    """The HitSanity of the spills of spill_range in the file at path, of
    the first spills of them only when spills is given."""
    sanity = HitSanity(cells)
    stream, _ = open_input(path)
    try:
        for index, _, line in itertools.islice(SpillSource(stream, spill_range=spill_range),
                                               spills):
            sanity.scan_line(index, line)
    finally:
        if hasattr(stream, "close"):
            stream.close()
    return sanity


def raise_or_warn(warnings, strict, write):
    """--strict makes the warnings one error, a line each; otherwise each is
    written as "warning: ..." by write."""
    if not warnings:
        return
    if strict:
        raise UsageError("\n".join(warnings))
    for line in warnings:
        write("warning: %s" % line)
