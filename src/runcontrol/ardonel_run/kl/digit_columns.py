"""Batches of digit lines as the numpy arrays of the tables' rows, for the
tables' files (table_files). The lines are read natively, at the speed of a
parse (the digitizer's digit_table_columns); a batch that the native reader
declines, a line that is not JSON or a digit that is not one among them, is
flattened from its spill documents by SpillFlattener instead, which gives the
same rows, or the message that names the fault. Python 3 only: numpy is
imported by the caller and handed in."""
from __future__ import absolute_import

import json

import nebu

from ardonel_run.kl.digit_tables import TABLE_NAMES, Readout, SpillFlattener, TableError
from ardonel_run.input.padded_lines import LONG_LINE_BYTES

# The digits' columns as the native reader gives them: all that any readout
# writes.
EVERY_READOUT = Readout(saturated=True, time=True, links=True, cells=True)
# A batch of spills read into tables: so many, or fewer whose lines reach
# BATCH_BYTES, so that a file of long spills is held a few at a time.
BATCH_SPILLS = 200
BATCH_BYTES = 16 << 20


class SpillBatcher(object):
    """Gathers (index, line) of spills, in file order, into batches."""

    def __init__(self):
        self._spills = []
        self._bytes = 0

    def add(self, index, line):
        """The batch that the spill completes, or None."""
        self._spills.append((index, line))
        self._bytes += len(line)
        if len(self._spills) < BATCH_SPILLS and self._bytes < BATCH_BYTES:
            return None
        return self.rest()

    def rest(self):
        """The spills gathered and not yet given, as a batch."""
        batch, self._spills, self._bytes = self._spills, [], 0
        return batch


class ColumnBatch(object):
    """The rows of some spills: per table, a numpy structured array of its
    columns."""

    def __init__(self, readout, arrays):
        self.readout = readout
        self.arrays = arrays

    def rows(self, table):
        return len(self.arrays[table])


class ReadBatch(object):
    """The rows of some spills as read, before numpy has them: the native
    reader's column buffers, or the flattener's TableBatch."""

    def __init__(self, readout, holds_long_line, buffers=None, flattened=None):
        self.readout = readout
        self.holds_long_line = holds_long_line
        self._buffers = buffers
        self._flattened = flattened

    @property
    def read_natively(self):
        return self._buffers is not None

    def rows(self, table):
        if self._buffers is None:
            return self._flattened.rows(table)
        first = EVERY_READOUT.columns(table)[0]
        return len(self._buffers[TABLE_NAMES.index(table)][0]) // _SIZES[first.type]

    def columns(self, numpy):
        """The ColumnBatch of these rows."""
        readout = self.readout
        if self._buffers is None:
            return ColumnBatch(readout, dict(
                (table, numpy.array(self._flattened.table_rows[table],
                                    dtype=_row_type(readout.columns(table))))
                for table in TABLE_NAMES))
        return ColumnBatch(readout, dict(
            (table, _array(numpy, readout, table, self.rows(table), buffers))
            for table, buffers in zip(TABLE_NAMES, self._buffers)))


class ColumnReader(object):
    """Reads lists of (index, line), in file order, into ReadBatches,
    numbering the rows of hits and digits across the file. The columns of
    digits are those of the first batch that holds digits (Readout). Needs
    no numpy: a thread of its own may read while numpy is imported."""

    def __init__(self):
        self._flattener = SpillFlattener()

    @property
    def readout(self):
        return self._flattener.readout

    def read(self, spills):
        holds_long_line = any(len(line) > LONG_LINE_BYTES for _, line in spills)
        batch = self._native(spills, holds_long_line)
        if batch is None:
            batch = self._flattened(spills, holds_long_line)
        return batch

    def _native(self, spills, holds_long_line):
        """The batch as the native reader reads it; None where it declines,
        and for a digit that carries a member the file's readout lacks,
        which the flattener refuses."""
        if not spills:
            return None
        first = spills[0][0]
        if any(index != first + position for position, (index, _) in enumerate(spills)):
            return None
        flattener = self._flattener
        buffers = nebu.Ardonel.digit_table_columns([line for _, line in spills], first,
                                                   flattener.hit_rows, flattener.digit_rows)
        if buffers is None:
            return None
        has_digits, saturated, time, links, cells = buffers[-1]
        readout = flattener.readout
        if readout is None and has_digits:
            readout = Readout(saturated, time, links, cells)
        elif has_digits and ((saturated and not readout.saturated) or
                             (time and not readout.time) or (links and not readout.links)):
            return None
        if cells and not (readout and readout.cells):
            return None
        flattener.readout = readout
        batch = ReadBatch(readout or Readout(), holds_long_line, buffers=buffers[:-1])
        flattener.hit_rows += batch.rows("hits")
        flattener.digit_rows += batch.rows("digits")
        return batch

    def _flattened(self, spills, holds_long_line):
        flattened = self._flattener.flatten([(index, _spill_document(index, line))
                                             for index, line in spills])
        return ReadBatch(flattened.readout, holds_long_line, flattened=flattened)


# The bytes of a value of each column type.
_SIZES = {"int64": 8, "int32": 4, "int8": 1, "bool": 1, "float64": 8}


def _array(numpy, readout, table, rows, buffers):
    """The structured array of the columns of table that readout keeps, of
    the native reader's buffers, which hold every column."""
    wanted = readout.columns(table)
    array = numpy.empty(rows, dtype=_row_type(wanted))
    names = set(column.name for column in wanted)
    for column, buffer in zip(EVERY_READOUT.columns(table), buffers):
        if column.name in names:
            array[column.name] = numpy.frombuffer(buffer, dtype=column.type)
    return array


def _row_type(columns):
    return [(str(column.name), column.type) for column in columns]


def _spill_document(index, line):
    try:
        return json.loads(bytes(line).decode("utf-8"))
    except ValueError as error:
        raise TableError("spill %d is not JSON: %s" % (index, error))
