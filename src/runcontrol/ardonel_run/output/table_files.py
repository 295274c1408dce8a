"""The files of the analysis tables: HDF5 through PyTables (pandas reads a
table in one line, h5py too), or CSV, one file per table. Python 3 only:
numpy, pandas and PyTables are imported by the caller and handed in.

Each writer takes the TableBatches of a file in order, and appends; so
only one batch is ever held, however long the file."""
from __future__ import absolute_import

import io
import json
import os
import shutil

from ardonel_run.run_errors import UsageError

HDF5_SUFFIXES = (".h5", ".hdf5")
CSV_SUFFIX = ".csv"
# zlib at level 5: any HDF5 reader has it; higher levels cost time for little.
HDF5_COMPRESSION = ("zlib", 5)
# A hint for PyTables' chunk shape: files of millions of rows.
EXPECTED_ROWS = 1 << 20
CSV_ATTRIBUTES = "manifest.json"


def table_frame(libraries, readout, table, rows):
    """The pandas DataFrame of rows of a table, each column of its schema's
    type (through a structured array, which numpy fills in one pass)."""
    row_type = [(str(column.name), column.type) for column in readout.columns(table)]
    return libraries.pandas.DataFrame(libraries.numpy.array(rows, dtype=row_type))


class Hdf5Tables(object):
    """An HDF5 file of tables, chunked and compressed, with the attributes
    of its making on its root group."""

    def __init__(self, libraries, path, tables):
        self._libraries = libraries
        complib, complevel = HDF5_COMPRESSION
        self._store = libraries.pandas.HDFStore(path, mode="w", complib=complib,
                                                complevel=complevel)
        self._path = path
        self._tables = tables
        self._written = {}

    def append(self, batch):
        for table in self._wanted(batch.readout):
            rows = batch.rows(table)
            if rows:
                frame = self._frame(batch.readout, table, batch.table_rows[table])
                # The index is the row's number in the whole table, the
                # number that links give.
                first = self._written.get(table, 0)
                frame.index = self._libraries.numpy.arange(first, first + rows)
                self._store.append(table, frame, format="table", index=False,
                                   expectedrows=EXPECTED_ROWS, data_columns=True)
                self._written[table] = first + rows

    def finish(self, readout, attributes):
        # A table without rows is still there, with its columns, so that
        # every reader finds it: pandas writes no empty frame, so one row
        # of zeros is written and taken away again.
        for table in self._wanted(readout):
            if table not in self._written:
                zeros = [(0,) * len(readout.columns(table))]
                self._store.append(table, self._frame(readout, table, zeros),
                                   format="table", index=False, data_columns=True)
                self._store.remove(table, start=0, stop=1)
        self._store.close()
        # Through h5py, so that every reader gets text as text, not bytes.
        with self._libraries.h5py.File(self._path, "a") as tables:
            for name, value in attributes.items():
                tables.attrs[name] = value

    def close(self):
        self._store.close()

    def _wanted(self, readout):
        return [table for table in readout.tables() if table in self._tables]

    def _frame(self, readout, table, rows):
        return table_frame(self._libraries, readout, table, rows)


class CsvTables(object):
    """CSV tables, with a header line each: TABLE.csv in a folder with the
    attributes beside them as manifest.json, or one table in one stream."""

    def __init__(self, libraries, tables, folder=None, stream=None, owns_stream=True):
        self._libraries = libraries
        self._tables = tables
        self._folder = folder
        self._streams = {}
        if stream is not None:
            self._streams[tables[0]] = stream
        self._owns_streams = owns_stream
        self._headed = set()

    def append(self, batch):
        for table in self._wanted(batch.readout):
            if batch.rows(table):
                self._write(table, table_frame(self._libraries, batch.readout, table,
                                               batch.table_rows[table]))

    def finish(self, readout, attributes):
        for table in self._wanted(readout):
            if table not in self._headed:
                self._write(table, table_frame(self._libraries, readout, table, []))
        if self._folder is not None:
            with io.open(os.path.join(self._folder, CSV_ATTRIBUTES), "w",
                         encoding="utf-8") as stream:
                stream.write(json.dumps(attributes, indent=2) + "\n")
        self.close()

    def close(self):
        for stream in self._streams.values():
            if self._owns_streams:
                stream.close()
            else:
                stream.flush()
        self._streams = {}

    def _wanted(self, readout):
        return [table for table in readout.tables() if table in self._tables]

    def _write(self, table, frame):
        stream = self._streams.get(table)
        if stream is None:
            stream = io.open(os.path.join(self._folder, table + CSV_SUFFIX), "w",
                             encoding="utf-8", newline="")
            self._streams[table] = stream
        frame.to_csv(stream, index=False, header=table not in self._headed)
        self._headed.add(table)


class TablesTarget(object):
    """Where the tables go, as -o and --table name it: an HDF5 file (.h5,
    .hdf5), one CSV table (.csv, or "-" for standard output), or else a
    folder of CSV tables; without --table, every one of table_names. Files
    are written beside their name as hidden .NAME.part and renamed when
    complete."""

    def __init__(self, path, table, table_names):
        self.path = path
        self.kind = _kind(path)
        if self.kind == "csv" and table is None:
            raise UsageError("one CSV file holds one table: name it with --table %s, or "
                             "give -o a folder for all of them" % "|".join(table_names))
        self.tables = [table] if table else list(table_names)
        if self.kind == "folder" and os.path.lexists(path):
            raise UsageError("%s exists; name a new folder for the CSV tables" % path)
        parent = os.path.dirname(os.path.abspath(path))
        if path != "-" and not os.access(parent, os.W_OK):
            raise UsageError("cannot write %s: folder %s cannot be written" % (path, parent))
        self.part = None if path == "-" else os.path.join(
            os.path.dirname(path), "." + os.path.basename(os.path.normpath(path)) + ".part")

    def opened(self, libraries, standard_output):
        """The writer, its file or folder begun."""
        self.remove_part()
        if self.kind == "hdf5":
            return Hdf5Tables(libraries, self.part, self.tables)
        if self.kind == "folder":
            os.mkdir(self.part)
            return CsvTables(libraries, self.tables, folder=self.part)
        if self.part is None:
            return CsvTables(libraries, self.tables, stream=standard_output, owns_stream=False)
        return CsvTables(libraries, self.tables,
                         stream=io.open(self.part, "w", encoding="utf-8", newline=""))

    def commit(self):
        if self.part is not None:
            os.rename(self.part, self.path)

    def remove_part(self):
        if self.part is None or not os.path.lexists(self.part):
            return
        if os.path.isdir(self.part) and not os.path.islink(self.part):
            shutil.rmtree(self.part)
        else:
            os.remove(self.part)


def _kind(path):
    lowered = path.lower()
    if lowered.endswith(HDF5_SUFFIXES):
        return "hdf5"
    if lowered.endswith(CSV_SUFFIX) or path == "-":
        return "csv"
    return "folder"
