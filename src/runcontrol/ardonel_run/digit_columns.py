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

from ardonel_run.digit_tables import TABLE_NAMES, Readout, SpillFlattener, TableError

# The digits' columns as the native reader gives them: all that any readout
# writes.
EVERY_READOUT = Readout(saturated=True, time=True, links=True)


class ColumnBatch(object):
    """The rows of some spills: per table, a numpy structured array of its
    columns."""

    def __init__(self, readout, arrays):
        self.readout = readout
        self.arrays = arrays

    def rows(self, table):
        return len(self.arrays[table])


class ColumnReader(object):
    """Turns lists of (index, line), in file order, into ColumnBatches,
    numbering the rows of hits and digits across the file. The columns of
    digits are those of the first batch that holds digits (Readout)."""

    def __init__(self, numpy):
        self._numpy = numpy
        self._flattener = SpillFlattener()

    @property
    def readout(self):
        return self._flattener.readout

    def read(self, spills):
        batch = self._native(spills)
        if batch is None:
            batch = self._flattened(spills)
        return batch

    def _native(self, spills):
        """The batch as the native reader reads it; None where it declines,
        and for a digit that carries a member the file's readout lacks,
        which the flattener refuses."""
        if not spills:
            return None
        first = spills[0][0]
        if any(index != first + position for position, (index, _) in enumerate(spills)):
            return None
        block = b"".join(line if line.endswith(b"\n") else bytes(line) + b"\n"
                         for _, line in spills)
        flattener = self._flattener
        columns = nebu.Ardonel.digit_table_columns(block, first, flattener.hit_rows,
                                                   flattener.digit_rows)
        if columns is None:
            return None
        has_digits, saturated, time, links = columns[-1]
        readout = flattener.readout
        if readout is None and has_digits:
            readout = Readout(saturated, time, links)
        elif has_digits and ((saturated and not readout.saturated) or
                             (time and not readout.time) or (links and not readout.links)):
            return None
        flattener.readout = readout
        readout = readout or Readout()
        arrays = dict((table, self._array(readout, table, buffers))
                      for table, buffers in zip(TABLE_NAMES, columns))
        flattener.hit_rows += len(arrays["hits"])
        flattener.digit_rows += len(arrays["digits"])
        return ColumnBatch(readout, arrays)

    def _array(self, readout, table, buffers):
        numpy = self._numpy
        wanted = readout.columns(table)
        given = EVERY_READOUT.columns(table)
        rows = len(buffers[0]) // numpy.dtype(given[0].type).itemsize
        array = numpy.empty(rows, dtype=_row_type(wanted))
        names = set(column.name for column in wanted)
        for column, buffer in zip(given, buffers):
            if column.name in names:
                array[column.name] = numpy.frombuffer(buffer, dtype=column.type)
        return array

    def _flattened(self, spills):
        batch = self._flattener.flatten([(index, _spill_document(index, line))
                                         for index, line in spills])
        readout = batch.readout
        return ColumnBatch(readout, dict(
            (table, self._numpy.array(batch.table_rows[table],
                                      dtype=_row_type(readout.columns(table))))
            for table in TABLE_NAMES))


def _row_type(columns):
    return [(str(column.name), column.type) for column in columns]


def _spill_document(index, line):
    try:
        return json.loads(bytes(line).decode("utf-8"))
    except ValueError as error:
        raise TableError("spill %d is not JSON: %s" % (index, error))
