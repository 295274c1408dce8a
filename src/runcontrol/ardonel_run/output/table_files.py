"""The files of the analysis tables: HDF5 through PyTables and h5py (pandas
reads a table in one line, h5py too), or CSV through pandas, one file per
table. Python 3 only: the libraries are imported by the caller and handed
in.

Each writer takes the ColumnBatches of a file in order, and appends; so
only one batch is ever held, however long the file."""
from __future__ import absolute_import

import collections
import io
import json
import os
import shutil
import zlib

from ardonel_run.run_errors import UsageError
from ardonel_run.output.table_paths import is_hdf5_path

CSV_SUFFIX = ".csv"
# zlib, which any HDF5 reader has, at level 3: of shuffled rows of digits it
# makes files 1% larger than level 5 does, in seven tenths of the time.
HDF5_COMPRESSION = ("zlib", 3)
# A hint for PyTables' chunk shape: files of millions of rows.
EXPECTED_ROWS = 1 << 20
# The threads that compress the chunks of HDF5 tables, and the chunks that
# may wait to be written, compressed or not: some ten MB.
COMPRESSION_THREADS = 4
CHUNKS_HELD = 64
CSV_ATTRIBUTES = "manifest.json"
# The version of pandas' layout of tables that pandas writes and reads.
PANDAS_FORMAT_VERSION = "0.15.2"


def table_frame(libraries, readout, table, array):
    """The pandas DataFrame of a numpy structured array of a table's rows;
    of no rows, with the columns of its schema."""
    if array is None:
        array = libraries.numpy.empty(0, dtype=[(str(column.name), column.type)
                                                for column in readout.columns(table)])
    return libraries.pandas.DataFrame(array)


class Hdf5Tables(object):
    """An HDF5 file of tables, chunked and compressed, with the attributes
    of its making on its root group.

    Each table is laid out as pandas lays out a frame (a PyTables table, with
    pandas' description of its columns) when its first rows come, or at the
    end when none come; the rows are then written as whole chunks, each
    shuffled and compressed as the table's filters say on COMPRESSION_THREADS
    threads (zlib lets go of the interpreter's lock) and written in order
    through h5py: compressing the chunks one after the other would cost more
    than reading the digits."""

    def __init__(self, libraries, path, tables):
        self._libraries = libraries
        self._path = path
        self._tables = tables
        # PyTables makes the file; h5py has it open between two layouts.
        libraries.tables.open_file(path, mode="w").close()
        self._file = None
        self._chunks = {}
        self._compressors = ChunkCompressors(libraries.numpy, HDF5_COMPRESSION[1])
        # (TableChunks, future of its next compressed chunk) in the order
        # compressed, which is the order written: the file's layout is then
        # the same for the same rows, however fast the threads are.
        self._compressing = collections.deque()

    def append(self, batch):
        for table in self._wanted(batch.readout):
            if batch.rows(table):
                self._table_chunks(batch.readout, table).append(batch.arrays[table])
                self._write_compressed(wait=False)

    def finish(self, readout, attributes):
        # A table without rows is still there, with its columns, so that
        # every reader finds it.
        for table in self._wanted(readout):
            self._table_chunks(readout, table)
        for chunks in self._chunks.values():
            chunks.finish()
        self._write_compressed(wait=True)
        for chunks in self._chunks.values():
            chunks.record_rows()
        # Through h5py, so that every reader gets text as text, not bytes.
        for name, value in attributes.items():
            self._file.attrs[name] = value
        self.close()

    def close(self):
        self._compressors.close()
        if self._file is not None:
            self._file.close()
            self._file = None

    def _wanted(self, readout):
        return [table for table in readout.tables() if table in self._tables]

    def _table_chunks(self, readout, table):
        chunks = self._chunks.get(table)
        if chunks is None:
            self._lay_out(readout, table)
            chunks = TableChunks(self._libraries.numpy, self._file[table + "/table"],
                                 self._compress)
            self._chunks[table] = chunks
        return chunks

    def _lay_out(self, readout, table):
        """The table, without rows, laid out through PyTables as pandas lays
        out a frame of its columns (format "table", every column a data
        column), so that pandas reads it; importing pandas would cost about
        as much as the rest of an export."""
        self._write_compressed(wait=True)
        if self._file is not None:
            self._file.close()
        library = self._libraries.tables
        with library.open_file(self._path, "a") as handle:
            columns = readout.columns(table)
            group = handle.create_group("/", table)
            for name, value in _pandas_group_attributes(columns).items():
                setattr(group._v_attrs, name, value)
            complib, complevel = HDF5_COMPRESSION
            row_type = [("index", "int64")] + [(str(column.name), column.type)
                                               for column in columns]
            node = handle.create_table(
                group, "table", description=self._libraries.numpy.dtype(row_type),
                filters=library.Filters(complevel=complevel, complib=complib),
                expectedrows=EXPECTED_ROWS, track_times=False)
            node.attrs.index_kind = "integer"
            for column in columns:
                setattr(node.attrs, column.name + "_kind", [column.name])
                setattr(node.attrs, column.name + "_meta", None)
                setattr(node.attrs, column.name + "_dtype", column.type)
        self._file = self._libraries.h5py.File(self._path, "a")
        for chunks in self._chunks.values():
            chunks.reopened(self._file)

    def _compress(self, chunks, records):
        self._compressing.append((chunks, self._compressors.submit(records)))

    def _write_compressed(self, wait):
        """Writes the chunks compressed by now, in order; with wait, all of
        them. Also waits while more than CHUNKS_HELD are being compressed."""
        compressing = self._compressing
        while compressing and (wait or compressing[0][1].done() or
                               len(compressing) > CHUNKS_HELD):
            chunks, compressed = compressing.popleft()
            chunks.write(compressed.result())


def _pandas_group_attributes(columns):
    """What pandas keeps on the group of a table of columns, each a data
    column, with the row's number as its index."""
    names = [str(column.name) for column in columns]
    info = collections.OrderedDict([(1, {"names": [None], "type": "Index"}), ("index", {})])
    info.update((name, {}) for name in names)
    return collections.OrderedDict([
        ("pandas_type", "frame_table"), ("pandas_version", PANDAS_FORMAT_VERSION),
        ("table_type", "appendable_frame"), ("index_cols", [(0, "index")]),
        ("values_cols", names), ("non_index_axes", [(1, names)]), ("data_columns", names),
        ("nan_rep", "nan"), ("encoding", "UTF-8"), ("errors", "strict"), ("levels", 1),
        ("info", dict(info))])


class ChunkCompressors(object):
    """Threads that shuffle and compress chunks of table rows as HDF5's
    shuffle and deflate filters do, one chunk each."""

    def __init__(self, numpy, level):
        self._numpy = numpy
        self._level = level
        self._pool = None

    def submit(self, records):
        if self._pool is None:
            from concurrent.futures import ThreadPoolExecutor
            self._pool = ThreadPoolExecutor(COMPRESSION_THREADS)
        return self._pool.submit(self._compressed, records)

    def _compressed(self, records):
        # The shuffle filter: the first byte of every row, then the second...
        size = records.dtype.itemsize
        shuffled = self._numpy.ascontiguousarray(
            records.view(self._numpy.uint8).reshape(len(records), size).T)
        return zlib.compress(shuffled.data, self._level)

    def close(self):
        if self._pool is not None:
            self._pool.shutdown(wait=True)
            self._pool = None


class TableChunks(object):
    """The rows of one table, gathered into whole chunks of its dataset, each
    written once compressed, in order; so few are held at a time."""

    def __init__(self, numpy, dataset, compress):
        """compress(self, records) has a chunk compressed, to be written
        with write in its turn."""
        self._numpy = numpy
        self._name = dataset.name
        self._dataset = dataset
        self._chunk_rows = dataset.chunks[0]
        self._compress = compress
        self._rows = 0
        self._tail = numpy.empty(0, dtype=dataset.dtype)
        self._written = 0

    def reopened(self, file):
        self._dataset = file[self._name]

    def append(self, array):
        """Appends the rows of array, the row's number in the table as its
        index."""
        numpy = self._numpy
        records = numpy.empty(len(array), dtype=self._dataset.dtype)
        records["index"] = numpy.arange(self._rows, self._rows + len(array))
        for name in array.dtype.names:
            records[name] = array[name]
        self._rows += len(array)
        # Room for the chunks to come, made once: rows not yet written read
        # as zeros until their chunk is.
        self._dataset.resize((self._rows,))
        if len(self._tail):
            records = numpy.concatenate([self._tail, records])
        whole = len(records) - len(records) % self._chunk_rows
        for start in range(0, whole, self._chunk_rows):
            self._compress(self, records[start:start + self._chunk_rows])
        self._tail = records[whole:].copy()

    def finish(self):
        """Compresses the last rows, a chunk filled up with zeros, as HDF5
        stores the chunk at a table's end."""
        if len(self._tail):
            chunk = self._numpy.zeros(self._chunk_rows, dtype=self._dataset.dtype)
            chunk[:len(self._tail)] = self._tail
            self._compress(self, chunk)
            self._tail = self._tail[:0]

    def write(self, compressed):
        """Writes the next chunk, compressed."""
        self._dataset.id.write_direct_chunk((self._written * self._chunk_rows,), compressed)
        self._written += 1

    def record_rows(self):
        """The row count as PyTables keeps it beside the dataset's extent."""
        self._dataset.attrs["NROWS"] = self._numpy.int64(self._rows)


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
                                               batch.arrays[table]))

    def finish(self, readout, attributes):
        for table in self._wanted(readout):
            if table not in self._headed:
                self._write(table, table_frame(self._libraries, readout, table, None))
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
    if is_hdf5_path(path):
        return "hdf5"
    if path.lower().endswith(CSV_SUFFIX) or path == "-":
        return "csv"
    return "folder"
