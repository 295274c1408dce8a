"""The spills of a digits file flattened into the columns of five tables:
spills, hits, digits, the truth links between them and the reconstructed
cells. Plain Python, so
that the schema and the flattening are the same under either interpreter;
the files are written elsewhere (output.table_files), under Python 3.

Rows are numbered from 0 in the order of the file, per table; a link names
its digit and its hit by those row numbers. Each spill is numbered by its
index in the file (blank lines not counted), as --first counts it."""
from __future__ import absolute_import, division

import collections

# A missing integer, and a missing or non-numeric real.
NO_INTEGER = -1
NO_REAL = float("nan")
# The types JSON integers arrive as (2.7 has long beside int); exact types,
# since true and false arrive as bool, which Python counts as an integer,
# and the abstract number classes cost a look-up per value.
_INTEGERS = tuple(set([int, type(1 << 64)]))

Column = collections.namedtuple("Column", ["name", "type", "unit", "meaning"])

SPILL_COLUMNS = [
    Column("spill", "int64", "", "index of the spill in the file, from 0"),
    Column("run_number", "int64", "", "the spill's run_number, -1 when it has none"),
    Column("spill_number", "int64", "", "the spill's spill_number, -1 when it has none"),
    Column("has_errors", "bool", "", "whether the spill carries recorded errors"),
]
HIT_COLUMNS = [
    Column("spill", "int64", "", "the spill's index"),
    Column("event", "int32", "", "index of the event in mc_events"),
    Column("hit", "int32", "", "index of the hit in the event's kl_hits"),
    Column("cell", "int32", "", "the struck KL cell, -1 when it has none"),
    Column("energy", "float64", "MeV", "energy deposited"),
    Column("x", "float64", "mm", "hit position"),
    Column("y", "float64", "mm", "hit position"),
    Column("z", "float64", "mm", "hit position"),
    Column("time", "float64", "ns", "hit time"),
    Column("px", "float64", "MeV/c", "momentum"),
    Column("py", "float64", "MeV/c", "momentum"),
    Column("pz", "float64", "MeV/c", "momentum"),
]
DIGIT_COLUMNS = [
    Column("spill", "int64", "", "the spill's index"),
    Column("event", "int32", "", "index of the event in recon_events"),
    Column("cell", "int32", "", "KL cell"),
    Column("pmt", "int8", "", "0 for the PMT at Pmt1Pos, 1 for the one at Pmt2Pos"),
    Column("charge_pm", "int32", "ADC counts", "charge"),
    Column("charge_mm", "int32", "ADC counts", "charge"),
]
# The digit's members that only some readouts write, each with its column.
SATURATED = Column("saturated", "bool", "", "held at the top of the ADC range "
                   "(with V1724_ADC_Range_Max)")
DIGIT_TIME = Column("time", "float64", "ns", "when the light reached the PMT, NaN for a "
                    "digit without photoelectrons (with KLfibreLightSpeed)")
NOISE_ONLY = Column("noise_only", "bool", "", "no hit made the digit (with KLtruthLinks)")
LINK_COLUMNS = [
    Column("digit", "int64", "", "row of the digit in digits"),
    Column("hit", "int64", "", "row of the hit in hits, -1 when the file lacks the hit"),
    Column("npe", "int64", "", "amplified photoelectron count the hit gave at the digit's PMT"),
    Column("share", "float64", "", "npe over the sum of npe of the digit's hits, 0 when "
                                    "that sum is 0"),
]
# The reconstruction's cells (digitize --reconstruct, reconstruct).
CELL_COLUMNS = [
    Column("spill", "int64", "", "the spill's index"),
    Column("event", "int32", "", "index of the event in recon_events"),
    Column("cell", "int32", "", "KL cell"),
    Column("energy", "float64", "MeV", "reconstructed energy"),
    Column("energy_error", "float64", "MeV", "its expected error"),
    Column("pmts", "int8", "", "the PMTs used, 2 or 1"),
    Column("single_pmt", "int8", "", "the PMT used alone, -1 with both"),
    Column("along_ratio", "float64", "mm", "place from the charge ratio, from the middle toward "
                                           "PMT 0; NaN with one PMT"),
    Column("along_ratio_error", "float64", "mm", "its expected error"),
    Column("along_time", "float64", "mm", "place from the time difference; NaN without times"),
    Column("along_time_error", "float64", "mm", "its expected error"),
    Column("x", "float64", "mm", "place in the geometry's frame"),
    Column("y", "float64", "mm", "place in the geometry's frame"),
    Column("z", "float64", "mm", "place in the geometry's frame"),
    Column("time", "float64", "ns", "when the light was made; NaN without times"),
    Column("saturated", "bool", "", "a digit of the cell was saturated"),
    Column("noise_only", "bool", "", "every digit of the cell is of noise alone"),
]
TABLE_NAMES = ("spills", "hits", "digits", "links", "cells")


class TableError(ValueError):
    """A line of the file that is no spill of digits."""


class Readout(object):
    """Which optional members the digits of a file carry: the columns of
    digits, and whether there are links. Taken from every digit of the
    first spills that have digits, and then held, since each table of a
    file has one set of columns."""

    def __init__(self, saturated=False, time=False, links=False, cells=False):
        self.saturated = saturated
        self.time = time
        self.links = links
        self.cells = cells

    @classmethod
    def of_digits(cls, digits, cells=False):
        """cells: whether the events carry reconstructed cells."""
        members = set()
        for digit in digits:
            members.update(digit)
        return cls("saturated" in members, "time" in members, "hits" in members, cells)

    def digit_columns(self):
        optional = [(self.saturated, SATURATED), (self.time, DIGIT_TIME),
                    (self.links, NOISE_ONLY)]
        return DIGIT_COLUMNS + [column for wanted, column in optional if wanted]

    def tables(self):
        held = {"links": self.links, "cells": self.cells}
        return [name for name in TABLE_NAMES if held.get(name, True)]

    def columns(self, table):
        return {"spills": SPILL_COLUMNS, "hits": HIT_COLUMNS, "digits": self.digit_columns(),
                "links": LINK_COLUMNS, "cells": CELL_COLUMNS}[table]

    def refuse_cells_beyond(self, where):
        if not self.cells:
            raise TableError("%s: an event carries reconstructed cells, which the earlier "
                             "events of the file do not; a file of one run has one readout"
                             % where)

    def refuse_member_beyond(self, digit, where):
        for member, held in (("saturated", self.saturated), ("time", self.time),
                             ("hits", self.links)):
            if member in digit and not held:
                raise TableError("%s: a digit carries %s, which the earlier digits of the "
                                 "file do not; a file of one run has one readout" %
                                 (where, member))


class TableBatch(object):
    """The rows of some spills: per table, a tuple per row in the order of
    its columns."""

    def __init__(self, readout):
        self.readout = readout
        self.table_rows = dict((table, []) for table in TABLE_NAMES)

    def rows(self, table):
        return len(self.table_rows[table])


class SpillFlattener(object):
    """Turns lists of (index, spill document), in file order, into
    TableBatches, numbering the rows of hits and digits across the file."""

    def __init__(self):
        self.readout = None
        self.hit_rows = 0
        self.digit_rows = 0

    def flatten(self, spills):
        events = [(index, _spill_events(index, document)) for index, document in spills]
        if self.readout is None:
            digits = [digit for _, spill in events for _, _, event_digits, _ in spill
                      for digit in event_digits]
            if digits:
                cells = any(event_cells is not None for _, spill in events
                            for _, _, _, event_cells in spill)
                self.readout = Readout.of_digits(digits, cells)
        batch = TableBatch(self.readout or Readout())
        spill_rows = batch.table_rows["spills"]
        for (index, document), (_, spill_events) in zip(spills, events):
            spill_rows.append(_spill_row(index, document))
            for event, kl_hits, digits, cells in spill_events:
                self._add_event(batch, index, event, kl_hits, digits)
                if cells is not None:
                    where = "spill %d, event %d" % (index, event)
                    batch.readout.refuse_cells_beyond(where)
                    batch.table_rows["cells"].extend(
                        _cell_row(index, event, cell, where) for cell in cells)
        return batch

    def _add_event(self, batch, spill, event, kl_hits, digits):
        first_hit_row = self.hit_rows
        hit_rows = batch.table_rows["hits"]
        for number, hit in enumerate(kl_hits):
            hit_rows.append(_hit_row(spill, event, number, hit))
        self.hit_rows += len(kl_hits)
        where = "spill %d, event %d" % (spill, event)
        readout = batch.readout
        digit_rows = batch.table_rows["digits"]
        for digit in digits:
            readout.refuse_member_beyond(digit, where)
            row = (spill, event) + tuple(_integer_member(digit, name, where)
                                         for name in _DIGIT_INTEGERS)
            if readout.saturated:
                row += (digit.get("saturated") == 1,)
            if readout.time:
                row += (_real(digit.get("time")),)
            if readout.links:
                links = _objects(_list(digit, "hits"), where)
                row += (not links,)
                self._add_links(batch.table_rows["links"], links, first_hit_row,
                                len(kl_hits), where)
            digit_rows.append(row)
            self.digit_rows += 1

    def _add_links(self, link_rows, links, first_hit_row, hit_count, where):
        counts = [_integer_member(link, "npe", where) for link in links]
        total = sum(counts)
        for link, npe in zip(links, counts):
            hit = _integer_member(link, "hit", where)
            link_rows.append((self.digit_rows,
                              first_hit_row + hit if 0 <= hit < hit_count else NO_INTEGER,
                              npe, npe / total if total else 0.0))


_DIGIT_INTEGERS = ("cell", "pmt", "charge_pm", "charge_mm")


def _cell_row(spill, event, cell, where):
    integers = [_integer_member(cell, name, where) for name in ("cell", "pmts")]
    single = cell.get("single_pmt")
    return ((spill, event, integers[0]) + tuple(_real(cell.get(name)) for name in (
        "energy", "energy_error")) + (integers[1], single if type(single) in _INTEGERS
                                      else NO_INTEGER) +
            tuple(_real(cell.get(name)) for name in (
                "along_ratio", "along_ratio_error", "along_time", "along_time_error", "x", "y",
                "z", "time")) +
            (cell.get("saturated") == 1, cell.get("noise_only") == 1))


def _spill_row(index, document):
    return (index, _integer(document.get("run_number")), _integer(document.get("spill_number")),
            bool(document.get("errors")))


def _hit_row(spill, event, number, hit):
    hit = _object(hit)
    position, momentum = _object(hit.get("position")), _object(hit.get("momentum"))
    return (spill, event, number, _integer(_object(hit.get("channel_id")).get("cell")),
            _real(hit.get("energy_deposited")),
            _real(position.get("x")), _real(position.get("y")), _real(position.get("z")),
            _real(hit.get("time")),
            _real(momentum.get("x")), _real(momentum.get("y")), _real(momentum.get("z")))


def _object(value):
    return value if type(value) is dict else _NO_OBJECT


_NO_OBJECT = {}


def _spill_events(index, document):
    """(event, its kl_hits, its KL digits, its reconstructed cells or None)
    for every event of a spill that is in mc_events or in recon_events."""
    if not isinstance(document, dict):
        raise TableError("spill %d is no JSON object" % index)
    mc_events = _list(document, "mc_events")
    recon_events = _list(document, "recon_events")
    events = []
    for event in range(max(len(mc_events), len(recon_events))):
        kl_hits = _list(_member(mc_events[event], "kl_hits"), None) \
            if event < len(mc_events) else []
        kl_event = _member(recon_events[event], "kl_event") if event < len(recon_events) else None
        digits = _list(_member(kl_event, "kl_digits"), "kl")
        where = "spill %d, event %d" % (index, event)
        cells = _member(_member(kl_event, "kl_cells"), "kl")
        events.append((event, kl_hits, _objects(digits, where),
                       _objects(cells, where) if isinstance(cells, list) else None))
    return events


def _member(value, name):
    return value.get(name) if isinstance(value, dict) else None


def _list(value, name):
    member = value if name is None else _member(value, name)
    return member if isinstance(member, list) else []


def _objects(values, where):
    for value in values:
        if not isinstance(value, dict):
            raise TableError("%s: a digit, link or cell that is no JSON object" % where)
    return values


def _integer(value):
    return int(value) if type(value) in _INTEGERS else NO_INTEGER


def _integer_member(value, name, where):
    member = value.get(name)
    if type(member) not in _INTEGERS:
        raise TableError("%s: a digit's %s is %s, not an integer" % (where, name,
                                                                     _shown(member)))
    return member


def _real(value):
    if type(value) is float:
        return value
    return float(value) if type(value) in _INTEGERS else NO_REAL


def _shown(value):
    return "missing" if value is None else repr(value)
