"""The output of `digitize -o NAME.h5`: the analysis tables of the digit
lines the run writes, made as the run goes, without a file of JSON lines.

It takes the run's output as an AtomicOutput does (blocks of whole lines
from a run of one job, the workers' spool files from a parallel one) and
counts, measures and hashes those lines as that JSON output would hold
them: the manifest describes them, since a file cannot hold its own digest.
The lines are read into tables in the batches that export reads
(SpillBatcher), however they arrive, so the tables come out the same for
any --jobs. The HDF5 file is
written as the hidden .NAME.part beside its name, locked as an AtomicOutput
locks its own, and renamed when complete. Python 3 only."""
from __future__ import absolute_import

import collections
import hashlib
import os

from ardonel_run.output.atomic_output import (closed_quietly, locked_part, opened_source,
                                              part_path, refuse_replaced_rename,
                                              removed_quietly, renamed_part, source_blocks,
                                              synced_part)
from ardonel_run.run_errors import RunFailure

# Batches that may wait for the tables' thread: two of some 16 MB of lines.
BATCHES_PENDING = 2


class TablesOutput(object):
    """The HDF5 tables at path, from the output lines given."""

    compression = None

    def __init__(self, path, messages):
        self.path = path
        self.name = "output %s" % path
        self.temporary = part_path(path)
        self.descriptor = None
        self.lines = 0
        self.size = 0
        self._messages = messages
        self._hash = hashlib.sha256()
        self._sha256 = None
        self._rest = b""
        self._batcher = None
        self._thread = None
        self._pending = collections.deque()
        self._libraries = None
        self._reader = None
        self._writer = None
        self._attributes = None
        self._committed = False

    def open(self):
        """Takes the .part file, locked, before the run; the table libraries
        are imported (and installed on first use) here too."""
        # Our lock on the .part file stands for HDF5's own, which would
        # refuse a file that another descriptor holds locked; read when the
        # library loads.
        os.environ["HDF5_USE_FILE_LOCKING"] = "FALSE"
        from ardonel_run.kl.digit_columns import SpillBatcher
        from ardonel_run.commands.export import table_libraries
        self._libraries = table_libraries(self._messages, "digitize")
        self._batcher = SpillBatcher()
        self.descriptor = locked_part(self.temporary, self.name)
        return self

    def write(self, data):
        """Takes the bytes data, whole lines or not."""
        self._hash.update(data)
        self.size += len(data)
        lines = (self._rest + data if self._rest else data).split(b"\n")
        self._rest = lines.pop()
        for line in lines:
            batch = self._batcher.add(self.lines, line)
            self.lines += 1
            if batch:
                self._write(batch)

    def copy_from(self, path, lines=None):
        """Takes the whole file at path, a spool file of output lines; the
        count of its line breaks, if given, is not needed: each line is
        read as it comes."""
        with opened_source(path) as source:
            for block in source_blocks(source, path):
                self.write(block)

    def finish(self):
        """Writes the tables of the last lines; lines, size and sha256 are
        final."""
        if self._rest:
            raise RunFailure("the output's last line has no line break")
        self._write(self._batcher.rest())
        self._written()

    @property
    def sha256(self):
        """The SHA-256 of the output lines, as a JSON output holds them."""
        if self._sha256 is None:
            self._sha256 = self._hash.hexdigest()
        return self._sha256

    def describe(self, attributes):
        """The attributes of the tables' making, written on their file."""
        self._attributes = attributes

    def prepare(self):
        """Completes the tables and syncs their file, ready to be renamed."""
        self.finish()
        from ardonel_run.kl.digit_tables import Readout
        self._stop_thread()
        self._opened_writer().finish(self._reader.readout or Readout(), self._attributes)
        self._writer = None
        synced_part(self.descriptor, self.name)

    def commit(self):
        renamed_part(self.descriptor, self.temporary, self.path, self.name)
        temporary, self.temporary = self.temporary, None
        refuse_replaced_rename(self.descriptor, temporary, self.path, self.name)
        self._committed = True

    def withdraw(self):
        if self._committed:
            removed_quietly(self.path)

    def abort(self):
        """Removes the .part file and closes; never raises."""
        self._stop_thread()
        if self._writer is not None:
            writer, self._writer = self._writer, None
            try:
                writer.close()
            except Exception:
                pass
        if self.temporary is not None:
            removed_quietly(self.temporary)
            self.temporary = None
        self.close()

    def close(self):
        if self.descriptor is not None:
            descriptor, self.descriptor = self.descriptor, None
            closed_quietly(descriptor)

    def _write(self, spills):
        """Has the tables of spills written on the tables' own thread, so
        that the run goes on appending, and digitizing, meanwhile; waits
        while more than BATCHES_PENDING wait their turn there."""
        if self._thread is None:
            from concurrent.futures import ThreadPoolExecutor
            self._thread = ThreadPoolExecutor(1)
        self._pending.append(self._thread.submit(self._write_now, spills))
        while self._pending and (self._pending[0].done() or
                                 len(self._pending) > BATCHES_PENDING):
            self._pending.popleft().result()

    def _written(self):
        """Waits until every batch given is written; raises what failed."""
        while self._pending:
            self._pending.popleft().result()

    def _stop_thread(self):
        if self._thread is not None:
            self._thread.shutdown(wait=True)
            self._thread = None
        self._pending.clear()

    def _write_now(self, spills):
        from ardonel_run.kl.digit_tables import TableError
        writer = self._opened_writer()
        try:
            batch = self._reader.read(spills)
        except TableError as error:
            raise RunFailure("the digitizer's output cannot be made into tables: %s" % error)
        writer.append(batch.columns(self._libraries.numpy))

    def _opened_writer(self):
        """The tables' writer, begun at the first lines: a parallel run has
        forked its workers by then, and no worker holds the file."""
        if self._reader is None:
            from ardonel_run.kl.digit_columns import ColumnReader
            from ardonel_run.kl.digit_tables import TABLE_NAMES
            from ardonel_run.output.table_files import Hdf5Tables
            self._reader = ColumnReader()
            self._writer = Hdf5Tables(self._libraries, self.temporary, list(TABLE_NAMES))
        return self._writer


