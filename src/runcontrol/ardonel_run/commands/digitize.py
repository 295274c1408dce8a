"""./ardonel digitize: digitizes a file of spills, one JSON document per line,
into one output line per spill, in input order."""
from __future__ import absolute_import

import collections
import json
import os
import sys

from ardonel_run.commands.module_log import ModuleLog
from ardonel_run.commands.run_folder import RunFolder, RunLeftovers
from ardonel_run.compat import text_types, to_bytes
from ardonel_run.input.compressed_files import by_suffix
from ardonel_run.input.input_digest import InputDigest
from ardonel_run.input.padded_lines import LONG_LINE_BYTES
from ardonel_run.input.spill_source import (SpillRange, SpillSource, count_spills,
                                            first_past_the_end, open_input)
from ardonel_run.kl.calibration_file import refuse_unfit_calibration_file
from ardonel_run.kl.datacards import (GEOMETRY_KEY, GeometryFile, SHARE_DIR, checked_datacards,
                                      parse_setting)
from ardonel_run.kl.datacards_keys import (CALIBRATION_KEY, CHAIN_KEYS, KNOWN_KEYS,
                                           RECO_CALIBRATION_KEY)
from ardonel_run.kl.datacards_report import report_datacards
from ardonel_run.kl.geometry import kl_cells
from ardonel_run.kl.physical_sanity import raise_or_warn, scanned_hits
from ardonel_run.kl.spill_digitizer import SpillDigitizer, digitized_batches
from ardonel_run.output.atomic_output import AtomicOutput, OutputSet, written_in_place
from ardonel_run.output.output_appender import OutputAppender
from ardonel_run.output.output_clashes import refuse_clashes
from ardonel_run.output.output_selection import OutputSelection, member_names
from ardonel_run.output.run_manifest import (MANIFEST_FORMAT, MAX_SHARDS, ManifestOutput,
                                             calibration_record, geometry_record, has_manifest,
                                             manifest_text, output_record, range_record,
                                             shard_record, spills_record)
from ardonel_run.output.run_summary import RunSummary
from ardonel_run.output.table_paths import is_hdf5_path
from ardonel_run.run_errors import UsageError
from ardonel_run.run_log import RunLog
from ardonel_run.standard_streams import standard_output_is_a_terminal

EXAMPLE_SPILLS = os.path.normpath(os.path.join(SHARE_DIR, "examples", "spills.jsonl"))
EXIT_OK = 0
EXIT_RECORDED_ERRORS = 3
# The spills whose hits digitize scans for places no cell has; check scans all.
SCANNED_SPILLS = 20
# Where the digits go when no -o is given and standard output is a terminal.
DEFAULT_OUTPUT = "digits.jsonl"
# What the manifest of tables (-o NAME.h5) says its output is.
TABLES_FORMAT = "hdf5"


def parse_shard(text):
    """K/N as (k, n) with 0 <= k < n."""
    if text is None:
        return None
    try:
        index, count = (int(part) for part in text.split("/"))
    except ValueError:
        raise UsageError("--shard needs K/N, such as 0/4, not %r" % text)
    if not 0 <= index < count:
        raise UsageError("--shard K/N needs 0 <= K < N, not %s" % text)
    if count > MAX_SHARDS:
        raise UsageError("--shard K/N needs N of %d at most, not %d" % (MAX_SHARDS, count))
    return index, count


def max_line_bytes(options):
    if options.max_line_bytes < 1:
        raise UsageError("--max-line-bytes needs 1 or more, not %d" % options.max_line_bytes)
    return options.max_line_bytes


def spill_range(options):
    """The spills that --first, --count and --shard select."""
    if options.first < 0:
        raise UsageError("--first needs 0 or more, not %d" % options.first)
    if options.count is not None and options.count < 1:
        raise UsageError("--count needs 1 or more, not %d" % options.count)
    return SpillRange(options.first, options.count, parse_shard(options.shard))


def output_path(output, force=False):
    """The output of -o: standard output for "-", and without -o standard
    output too unless it is a terminal, which gets no JSON unless asked for
    with -o -: then DEFAULT_OUTPUT in the working folder, never one that
    exists unless force."""
    if output is not None:
        return output
    if standard_output_is_a_terminal():
        if os.path.lexists(DEFAULT_OUTPUT) and not force:
            raise UsageError("%s exists and is not replaced: give -o %s or --force to replace it, "
                             "-o FILE for another file, or -o - for standard output"
                             % (DEFAULT_OUTPUT, DEFAULT_OUTPUT))
        return DEFAULT_OUTPUT
    return "-"


def refuse_tables_output(path):
    """Refuses tables where they cannot be written: under Python 2.7, which
    has no table libraries, and on a stream or device, which HDF5 cannot
    write."""
    if sys.version_info[0] < 3:
        raise UsageError("-o %s needs Python 3: PyTables and h5py do not exist for Python "
                         "2.7; run it under Python 3, or write JSON lines (-o digits.jsonl) "
                         "and export them under Python 3" % path)
    if written_in_place(path):
        raise UsageError("cannot write tables to %s: HDF5 needs a regular file; name a new "
                         "file NAME.h5, or write JSON lines to a stream" % path)


def input_name(path):
    return "standard input" if path == "-" else "input %s" % path


def job_count(jobs):
    """The worker processes of --jobs jobs, refused past most_jobs of the
    cores the run may use."""
    if jobs < 0:
        raise UsageError("--jobs needs 0 (one per core) or more, not %d" % jobs)
    if jobs == 1:
        return jobs
    from ardonel_run.parallel.cpu_allotment import (JOBS_PER_CORE_AT_MOST, most_jobs, usable_cores,
                                                    workers_for_cores)
    cores = usable_cores()
    if jobs > most_jobs(cores):
        raise UsageError("--jobs %d is more than %d per core the run may use: at most %d on "
                         "its %d %s" % (jobs, JOBS_PER_CORE_AT_MOST, most_jobs(cores), cores,
                                        "core" if cores == 1 else "cores"))
    return jobs or workers_for_cores(cores)


def summary_text(summary, manifest):
    """The JSON summary file's bytes: the summary with the run's manifest."""
    document = summary.as_dict()
    document["manifest"] = manifest
    return to_bytes(json.dumps(document, indent=2, separators=(",", ": ")) + "\n")


def _written(batches, output):
    """The [SpillCounts] of each (output text, [SpillCounts]) of batches,
    once its text is on its way to output. The texts are written on a thread
    of their own while the next batch is digitized; at most one waits to be
    written, and the text of a long line is written before the next batch is
    digitized, so that the run holds one long line at a time. The thread
    starts with the second batch: the only one of a run is written here."""
    appender = OutputAppender(output, first_part_here=True)
    given = 0
    try:
        # Nothing here holds a text once the appender has it (enumerate would
        # hold the one before until the next batch is digitized).
        for text, spill_counts in batches:
            given += 1
            long_text = len(text) > LONG_LINE_BYTES
            appender.append_bytes(text)
            del text
            appender.wait_appended(given if long_text else given - 1)
            yield spill_counts
        appender.finish()
    finally:
        appender.stop()


def input_part(options, spill_range):
    """--input-digest parsed, once the run is one it fits: a shard of a
    plain input file read to its end, where lines can be read back."""
    if options.input_digest is None:
        return None
    from ardonel_run.input.part_digest import parse_input_digest
    expected = parse_input_digest(options.input_digest)
    if options.shard is None or spill_range.count is not None:
        raise UsageError("--input-digest is for a shard (--shard K/N) of a whole input, "
                         "without --count")
    path = options.input
    if path in (None, "-") or not os.path.isfile(path) or by_suffix(path) is not None:
        raise UsageError("--input-digest is for an uncompressed input file, not %s" % path)
    if not hasattr(os, "pread"):
        raise UsageError("--input-digest needs an interpreter that reads files at an offset "
                         "(Python 3)")
    return expected


class DigitizeCommand(object):
    """One run of digitize with the parsed command-line options."""

    # The command's name in the lines it writes.
    COMMAND = "digitize"

    def __init__(self, options, log, commit=None, run_log=None):
        """commit: the CheckoutCommit of the run control's checkout, asked
        for when the run started (else when the manifest is made); run_log:
        the RunLog of --log and -v."""
        self._options = options
        self._log = log
        self._commit = commit
        self._run_log = run_log or RunLog()
        self._range = spill_range(options)
        self._input_part = input_part(options, self._range)
        self._max_line_bytes = max_line_bytes(options)
        self._members = collections.OrderedDict([("drop", member_names(options.drop, "--drop")),
                                                 ("keep", member_names(options.keep, "--keep"))])
        self._selection = OutputSelection(self._members["drop"], self._members["keep"])
        self._members_present = set()
        self._output = output_path(options.output, options.force)
        self._tables = is_hdf5_path(self._output)
        if self._tables:
            refuse_tables_output(self._output)
        self._chose_output = options.output is None and self._output == DEFAULT_OUTPUT
        self._jobs = job_count(options.jobs)
        self._reconstruct = bool(getattr(options, "reconstruct", False))
        self._known_keys = CHAIN_KEYS if self._reconstruct else KNOWN_KEYS
        self._seed = options.seed
        self._datacards = self._chosen_datacards(
            [parse_setting(setting) for setting in options.settings])

    def _chosen_datacards(self, settings):
        """The run's datacards: those of the options."""
        return checked_datacards(self._options.datacards, self._options.geometry, settings,
                                 self._options.strict, self._known_keys)

    def run(self):
        """Digitizes the input and returns the exit status. Everything that
        can refuse the run does so before any spill is read or any file is
        made: the datacards (with --strict, their warnings too), clashing
        outputs, the geometry, the input, the outputs' locks and folders.
        A birth that fails, and with --strict a hit of the first spills that
        no cell holds, refuse it before any output is written."""
        report_datacards(self._datacards, self._options, self._say, self._known_keys)
        input_path = self._input_path()
        output = self._output_file()
        manifest = ManifestOutput(self._output) if has_manifest(self._output) else None
        refuse_clashes(self._inputs(input_path), self._outputs(manifest))
        geometry = GeometryFile(self._datacards)
        # Read before birth, which reads the file too: the digest of what it read.
        self._calibration = calibration_record(self._datacards.get(CALIBRATION_KEY),
                                               refuse_unfit_calibration_file(self._datacards))
        digest = self._input_digest(input_path)
        lines, self._input_by_offset = open_input(input_path, digest=digest)
        source = SpillSource(lines, spill_range=self._range, max_line_bytes=self._max_line_bytes,
                             name=input_name(input_path), line_tap=getattr(digest, "line", None))
        summary_file = self._summary_file()
        # The summary is renamed into place first and the manifest last, so
        # that a complete output always has its summary beside it, and a
        # manifest always describes a complete output.
        with OutputSet([part for part in (summary_file, output, manifest) if part]) as outputs:
            with RunFolder() as folder:
                with self._module_log(folder) as messages:
                    self._log = messages
                    leftovers = RunLeftovers(outputs.parts(), folder.path)
                    summary = self._digitize(source, input_path, geometry, folder, output,
                                             leftovers)
                    self._refuse_range_past_the_end(source)
                    if summary.spills:
                        self._selection.refuse_misspelt(self._members_present)
                    digest.finish(read_to_end=not source.stopped_before_end)
                    summary.describe_run(self._range.shard, self._seed,
                                         digest.as_dict())
                    output.finish()
                    record = self._manifest(summary, geometry, output)
                    if self._tables:
                        self._describe_tables(output, record)
                    if manifest:
                        manifest.write(manifest_text(record))
                    if summary_file:
                        summary_file.write(summary_text(summary, record))
                    outputs.commit()
                    self._report(summary)
        return self._exit_status(summary)

    def _input_digest(self, input_path):
        """An InputDigest of every byte read, or with --input-digest (a task
        of a submitted run) a PartDigest of the shard's part of the lines."""
        path = input_path if input_path == "-" else os.path.abspath(input_path)
        if self._input_part is None:
            return InputDigest(path)
        from ardonel_run.input.part_digest import PartDigest
        return PartDigest(path, self._range.shard, self._input_part)

    def _output_file(self):
        if not self._tables:
            return AtomicOutput(self._output)
        from ardonel_run.commands.tables_output import TablesOutput
        return TablesOutput(self._output, self._log)

    def _refuse_range_past_the_end(self, source):
        """An input that ends before --first gives no output at all."""
        if self._range.first and source.spills_read <= self._range.first:
            raise first_past_the_end(self._range.first, source.spills_read)

    @staticmethod
    def _exit_status(summary):
        return EXIT_RECORDED_ERRORS if summary.spills_with_errors else EXIT_OK

    def _manifest(self, summary, geometry, output):
        """The run's manifest, once its output is written in full."""
        from ardonel_run.version import interpreter, program_version
        shard_index, shard_count = self._range.shard
        return collections.OrderedDict([
            ("manifest", MANIFEST_FORMAT), ("version", program_version(self._commit)),
            ("interpreter", interpreter()), ("shard", shard_record(shard_index, shard_count)),
            ("seed", self._seed),
            ("range", range_record(self._range.first, self._range.count)),
            ("spills", spills_record(self._range.first + shard_index, shard_count,
                                     summary.spills)),
            ("input", self._input_record(summary)), ("datacards", self._datacards),
            ("calibration", self._calibration), ("geometry", geometry_record(geometry)),
            ("members", self._members),
            ("jobs", self._jobs),
            ("output", self._output_record(output)),
            ("exit_status", self._exit_status(summary)),
            ("summary", summary.as_dict())] + self._reconstruction_record())

    def _input_record(self, summary):
        return summary.input

    def _reconstruction_record(self):
        """With --reconstruct, the module that ran after the digitizer and
        the calibration it read."""
        if not self._reconstruct:
            return []
        name = self._datacards.get(RECO_CALIBRATION_KEY)
        calibration = None
        if isinstance(name, text_types):
            with open(name, "rb") as calibration_file:
                calibration = calibration_record(name, calibration_file.read())
        return [("reconstruction", collections.OrderedDict([
            ("module", "KLCellReconstruction"), ("calibration", calibration)]))]

    def _describe_tables(self, output, record):
        """The tables' attributes: those of an export of the digit lines they
        hold, but that digits_path names the tables' own file."""
        from ardonel_run.commands.export import table_attributes
        output.describe(table_attributes(os.path.abspath(self._output), output.size,
                                         output.sha256, 0, -1, record))

    def _output_record(self, output):
        """The output's member of the manifest: for tables, that of the digit
        lines they hold, as a JSON output would hold them, marked as such."""
        record = output_record(output)
        if self._tables:
            record["tables"] = TABLES_FORMAT
        return record

    def _module_log(self, folder):
        """The digitizer's stack traces go into the run's log after their
        message, when it has one; otherwise to a file of the run's own, and
        the run control shows the recorded messages instead."""
        if self._run_log:
            self._module_log_file = ModuleLog(None)
        else:
            self._module_log_file = ModuleLog(os.path.join(folder.path, "digitizer.log"))
        return self._module_log_file

    def _inputs(self, input_path):
        return [("input", input_path), ("datacards", self._options.datacards),
                ("geometry", self._datacards.get(GEOMETRY_KEY)),
                ("calibration file", self._datacards.get(CALIBRATION_KEY)),
                ("reconstruction's calibration file", self._datacards.get(RECO_CALIBRATION_KEY))]

    def _outputs(self, manifest):
        return [("output", self._output), ("manifest", manifest.path if manifest else None),
                ("summary", self._options.summary_json), ("log", self._options.log)]

    def _summary_file(self):
        if not self._options.summary_json:
            return None
        return AtomicOutput(self._options.summary_json, "summary")

    def _digitize(self, source, input_path, geometry, folder, output, leftovers):
        """Digitizes the spills of source into output; returns the summary.
        leftovers are what workers remove if they outlive this process."""
        summary = RunSummary()
        copy_path = None
        if geometry.text is not None:
            copy_path = folder.write("geometry.json", geometry.text)
        datacards_text = geometry.datacards_text(self._datacards, copy_path)
        # Born here first, so a failing birth stops the run before any output.
        digitizer = self._born(datacards_text, copy_path, geometry)
        self._scan_hits(input_path, copy_path)
        if self._commit is not None:
            # git has named the commit while the run started. Its processes
            # are waited for before any worker is forked: the workers are the
            # run's only children.
            self._commit.text()
        if self._jobs == 1:
            # Nothing needs the folder after birth: a kill now leaves at most
            # the .part file, which the next run takes over.
            folder.remove()
        workers = None
        if self._jobs > 1:
            # The parallel path's modules (multiprocessing among them) are
            # loaded only by the runs that fork.
            from ardonel_run.parallel.parallel_digitizer import ParallelDigitizer
            # Forked with the born digitizer; they read spills from a regular
            # file themselves, unless it is compressed; else from spool files.
            workers = ParallelDigitizer(digitizer, self._jobs,
                                        input_path if self._input_by_offset else None,
                                        folder.make_folder("spool"), leftovers,
                                        output.compression)
        batches = (workers.digitize(source, output) if workers else
                   _written(digitized_batches(digitizer, source, self._input_is_a_file(input_path)),
                            output))
        try:
            self._write(batches, summary, self._progress(input_path))
        except BaseException:
            # Nothing writes to the output once this is done.
            batches.close()
            if workers:
                workers.terminate()
            raise
        if workers:
            workers.close()
        digitizer.death()
        summary.finish(source.blank_lines, source.range_text())
        return summary

    def _born(self, datacards_text, copy_path, geometry):
        """The born module chain that turns each input line into its output
        line."""
        return SpillDigitizer.born(datacards_text, self._seed, copy_path, geometry.name,
                                   self._selection, keep_traces=bool(self._run_log),
                                   reconstruct=self._reconstruct)

    @staticmethod
    def _input_is_a_file(input_path):
        return input_path != "-" and os.path.isfile(input_path)

    def _scan_hits(self, input_path, geometry_path):
        """Warns of the KL hits of the first SCANNED_SPILLS spills that lie
        outside their cell or beyond a PMT: a scan of every hit would cost
        a fifth of the run. A stream is read once, by the run,
        and is not scanned."""
        if not self._input_is_a_file(input_path):
            return
        try:
            cells = kl_cells(geometry_path)
        except UsageError:
            return  # Without KL cells every hit is a recorded failure of its own.
        sanity = scanned_hits(input_path, cells, self._range, SCANNED_SPILLS)
        scope = (" of the first %d spills" % SCANNED_SPILLS
                 if sanity.spills == SCANNED_SPILLS else "")
        raise_or_warn(sanity.warnings(scope), self._options.strict, self._say)

    def _say(self, line):
        self._log.write("ardonel %s: %s\n" % (self.COMMAND, line))

    def _write(self, batches, summary, progress):
        """Counts in summary the spills of batches, each the [SpillCounts]
        of spills whose output is written."""
        for spill_counts in batches:
            shown = []
            for counts in spill_counts:
                shown.extend(summary.add(counts))
                self._members_present.update(counts.members)
                self._run_log.spill_failures(counts, counts.trace)
            if shown and not self._options.quiet:
                if progress:
                    progress.clear()
                self._log.write("".join("ardonel %s: %s\n" % (self.COMMAND, line)
                                        for line in shown))
                self._log.flush()
            self._module_log_file.trim()
            if progress:
                progress.update(summary.spills)
        if progress:
            progress.clear()

    def _input_path(self):
        if self._options.input is not None:
            return self._options.input
        self._note("no input given: digitizing the example spills %s" % EXAMPLE_SPILLS)
        return EXAMPLE_SPILLS

    def _progress(self, input_path):
        if self._options.quiet or not self._log.isatty():
            return None
        # A pipe is read once, by the run itself; a compressed file is not
        # read twice for a total either.
        total = count_spills(input_path, self._range) if self._input_by_offset else None
        from ardonel_run.commands.progress_line import ProgressLine
        return ProgressLine(self._log, total)

    def _report(self, summary):
        if self._options.quiet:
            lines = summary.error_lines()
        else:
            lines = summary.failures.closing_lines() + summary.text_lines()
        if self._chose_output and not self._options.quiet:
            lines.append("wrote %s; next: ./ardonel plot %s" % (DEFAULT_OUTPUT, DEFAULT_OUTPUT))
        for line in lines:
            self._log.write("ardonel %s: %s\n" % (self.COMMAND, line))
        for line in summary.failures.closing_lines() + summary.text_lines():
            self._run_log.info(line)

    def _note(self, text):
        if not self._options.quiet:
            self._log.write("ardonel %s: %s\n" % (self.COMMAND, text))
        self._run_log.info(text)
