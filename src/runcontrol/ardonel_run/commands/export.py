"""./ardonel export: the spills, hits, digits and truth links of a digits
file as tables for analysis, in HDF5 or CSV, with how the file was made
(its run manifest) as attributes. The file is read in batches of spills,
so memory stays flat however many spills it holds."""
from __future__ import absolute_import

import collections
import importlib
import json
import os
import subprocess
import sys

from ardonel_run.input.input_digest import InputDigest
from ardonel_run.input.spill_source import SpillRange, SpillSource, open_input
from ardonel_run.kl.digit_tables import TABLE_NAMES, Readout, TableError
from ardonel_run.output.output_clashes import refuse_clashes
from ardonel_run.output.run_manifest import read_manifest
from ardonel_run.run_errors import UsageError
from ardonel_run.version import CHECKOUT, program_version

# The batches read ahead of the one written: the first while the table
# libraries are imported.
BATCHES_AHEAD = 4
TABLE_PACKAGES = ("python3-tables", "python3-h5py", "python3-pandas")
TABLE_MODULES = ("numpy", "tables", "h5py")
ATTRIBUTES_FORMAT = 1
REFUSAL = ("export needs Python 3: pandas, PyTables and h5py do not exist for Python 2.7; "
           "run it under Python 3 (./ardonel export ..., without --python 2.7)")


class _Libraries(object):
    """The table libraries; pandas, whose import costs about as much as the
    rest of an HDF5 export, is imported when the CSV tables first need it."""

    def __init__(self, modules):
        self.numpy, self.tables, self.h5py = modules

    @property
    def pandas(self):
        return importlib.import_module("pandas")


def export_tables(options, messages):
    if sys.version_info[0] < 3:
        raise UsageError(REFUSAL)
    from ardonel_run.output.table_files import TablesTarget
    _refuse_bad_options(options)
    target = TablesTarget(options.output, options.table, TABLE_NAMES)
    if options.digits != "-" and not os.access(options.digits, os.R_OK):
        raise UsageError("cannot read digits %s" % options.digits)
    refuse_clashes([("digits", options.digits)], [("tables", options.output)])
    manifest = read_manifest(options.digits) if options.digits != "-" else None
    digest = InputDigest(options.digits if options.digits == "-"
                         else os.path.abspath(options.digits))
    lines, _ = open_input(options.digits, "digits", digest)
    source = SpillSource(lines, spill_range=SpillRange(options.first, options.count))
    reader, batches = _read_batches(source)
    try:
        libraries = table_libraries(messages, "export")
        writer = target.opened(libraries, sys.stdout)
    except BaseException:
        batches.close()
        raise
    try:
        totals = _write_batches(reader, batches, writer, target.tables, libraries.numpy)
        digest.finish(read_to_end=not source.stopped_before_end)
        readout = reader.readout or Readout()
        _refuse_absent_table(options, readout)
        digits_sha256 = digest.sha256
        writer.finish(readout, table_attributes(digest.path, digest.size, digits_sha256,
                                                options.first,
                                                -1 if options.count is None else options.count,
                                                manifest))
        target.commit()
    except BaseException:
        batches.close()
        writer.close()
        target.remove_part()
        raise
    _warn_if_changed(options.digits, manifest, digits_sha256, messages)
    if not options.quiet:
        messages.write("ardonel export: wrote %s: %s\n" % (
            "standard output" if options.output == "-" else options.output,
            ", ".join("%d %s" % (count, table) for table, count in totals.items())))
    return 0


def _refuse_bad_options(options):
    if options.table is not None and options.table not in TABLE_NAMES:
        raise UsageError("there is no table %s; the tables are %s" % (options.table,
                                                                      ", ".join(TABLE_NAMES)))
    for name in ("first", "count"):
        value = getattr(options, name)
        if value is not None and value < 0:
            raise UsageError("--%s needs 0 or more" % name)


def table_libraries(messages, command):
    """The table libraries, for the run of command; Debian's packages are
    installed on first use, as the build's are."""
    try:
        return _Libraries(_imported())
    except ImportError:
        pass
    messages.write("ardonel %s: installing %s for the tables (scripts/setup --tables, "
                   "once)\n" % (command, " ".join(TABLE_PACKAGES)))
    setup = subprocess.Popen([os.path.join(CHECKOUT, "scripts", "setup"), "--runtime", "py3",
                              "--tables"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    log = setup.communicate()[0].decode("utf-8", "replace")
    importlib.invalidate_caches()
    try:
        return _Libraries(_imported())
    except ImportError as error:
        messages.write(log)
        raise UsageError("export needs Debian's %s for %s (scripts/setup --tables installs "
                         "them): %s" % (", ".join(TABLE_PACKAGES), sys.executable, error))


def _imported():
    """numpy, PyTables and h5py, once pandas is found to be there too."""
    import importlib.util
    if importlib.util.find_spec("pandas") is None:
        raise ImportError("No module named pandas")
    return [importlib.import_module(name) for name in TABLE_MODULES]


def _read_batches(source):
    """The ReadBatches of the spills of source (SpillBatcher), read on a
    thread of their own, started at once so that the first are read while
    the table libraries are imported; and their ColumnReader."""
    from ardonel_run.kl.digit_columns import ColumnReader
    from ardonel_run.input.read_ahead import ReadAhead
    reader = ColumnReader()
    batches = ReadAhead(_read(reader, source), lambda batch: batch.holds_long_line,
                        ahead=BATCHES_AHEAD)
    batches.start()
    return reader, batches


def _read(reader, source):
    from ardonel_run.kl.digit_columns import SpillBatcher
    batcher = SpillBatcher()
    for index, _, line in source:
        batch = batcher.add(index, line)
        if batch:
            yield _read_batch(reader, batch)
    yield _read_batch(reader, batcher.rest())


def _read_batch(reader, spills):
    try:
        return reader.read(spills)
    except TableError as error:
        raise UsageError("digits: %s" % error)


def _write_batches(reader, batches, writer, tables, numpy):
    """Writes the ReadBatches of batches; returns the rows written per
    table."""
    totals = collections.OrderedDict((table, 0) for table in tables)
    for batch in batches:
        writer.append(batch.columns(numpy))
        for table in batch.readout.tables():
            if table in totals:
                totals[table] += batch.rows(table)
    if not (reader.readout and reader.readout.links):
        totals.pop("links", None)
    if not (reader.readout and reader.readout.cells):
        totals.pop("cells", None)
    return totals


def _refuse_absent_table(options, readout):
    if options.table and options.table not in readout.tables():
        why = {"links": "its digits carry no truth links (KLtruthLinks)",
               "cells": "its events carry no reconstructed cells (digitize --reconstruct)"}
        raise UsageError("%s has no %s table: %s" % (options.digits, options.table,
                                                     why[options.table]))


def table_attributes(digits_path, digits_size, digits_sha256, first, count, manifest):
    """How the tables were made: the digit lines they hold (their file, as
    read, and the range of its spills, count -1 to its end), and, from the
    manifest (None without one), the run that made them."""
    attributes = collections.OrderedDict([
        ("ardonel_tables", ATTRIBUTES_FORMAT),
        ("export_version", program_version()),
        ("digits_path", digits_path),
        ("digits_size", digits_size),
        ("digits_sha256", digits_sha256),
        ("first", first),
        ("count", count),
    ])
    if manifest is not None:
        for name in ("version", "seed"):
            if name in manifest:
                attributes[name] = manifest[name]
        if "datacards" in manifest:
            attributes["datacards"] = json.dumps(manifest["datacards"], sort_keys=True)
        attributes["input_sha256"] = manifest["input"]["sha256"]
        attributes["output_sha256"] = manifest["output"]["sha256"]
        attributes["manifest"] = json.dumps(manifest)
    return attributes


def _warn_if_changed(path, manifest, digits_sha256, messages):
    if manifest is not None and manifest["output"]["sha256"] != digits_sha256:
        messages.write("ardonel export: warning: %s is not the file its manifest describes "
                       "(another SHA-256); the attributes hold that manifest as found\n"
                       % path)
