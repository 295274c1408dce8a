"""One born digitizer that turns spill lines into output lines."""
from __future__ import absolute_import

import collections
import json

import nebu

from ardonel_run.compat import to_bytes
from ardonel_run.input.padded_lines import LONG_LINE_BYTES
from ardonel_run.input.read_ahead import ReadAhead
from ardonel_run.output.output_selection import OutputSelection
from ardonel_run.run_errors import UsageError, one_line

# What the run summary counts in the output of one spill: events, KL hits,
# KL digits, the recorded failures as "module: message" texts, with --drop
# or --keep the names of the document's members before the choice, and the
# stack trace the digitizer logged while the spill failed, when the run
# keeps it.
SpillCounts = collections.namedtuple(
    "SpillCounts", ["index", "events", "kl_hits", "kl_digits", "errors", "members", "trace"])
SpillCounts.__new__.__defaults__ = ((), "")

# A batch of the main job's loop: so many spills, or fewer of this many bytes.
BATCH_SPILLS = 16
BATCH_BYTES = 1 << 19


class SpillDigitizer(object):
    """An Ardonel born once with the run's datacards. Before each spill the
    engine is seeded from the run seed and the spill's index."""

    def __init__(self, datacards_text, run_seed, selection=None, keep_traces=False,
                 reconstruct=False):
        """selection: an OutputSelection of the members written;
        keep_traces: each failed spill's stack trace in its SpillCounts, not
        on standard error; reconstruct: each digitized line goes through the
        KL cell reconstruction, born with the same datacards, too."""
        self._selection = selection or OutputSelection()
        self._keep_traces = keep_traces
        self._module = nebu.Ardonel()
        try:
            self._module.birth(datacards_text)
        except ValueError as error:
            raise UsageError("the digitizer's birth failed: %s" % one_line(str(error)))
        self._reconstruction = born_reconstruction(datacards_text) if reconstruct else None
        self._run_seed = run_seed

    @staticmethod
    def born(datacards_text, run_seed, copy_path, geometry_name, selection=None,
             keep_traces=False, reconstruct=False):
        """A SpillDigitizer whose datacards name the run's copy of the
        geometry file at copy_path; a failed birth names the user's file."""
        try:
            return SpillDigitizer(datacards_text, run_seed, selection, keep_traces, reconstruct)
        except UsageError as error:
            if copy_path is None:
                raise
            raise UsageError(str(error).replace(copy_path, geometry_name))

    def digitize_batch(self, spills):
        """(output bytes, [SpillCounts]) of spills, a list of (index, line):
        the output lines of all of them in order, digitized natively in one
        call, each seeded from the run seed and its index. A line that is not
        JSON or a spill that fails yields the error document that the module
        returns, so no line is ever lost."""
        indices = [index for index, _ in spills]
        texts = [line for _, line in spills]
        if self._keep_traces:
            output, native_counts, traces = self._module.digitize_batch(
                texts, indices, self._run_seed, True)
            native_counts = [counts + (trace,) for counts, trace in zip(native_counts, traces)]
        else:
            output, native_counts = self._module.digitize_batch(texts, indices, self._run_seed)
        if self._reconstruction is not None:
            output, native_counts = reconstructed_lines(self._reconstruction, output,
                                                        native_counts)
        if not self._selection and all(counts[0] >= 0 for counts in native_counts):
            return output, [spill_counts(index, counts)
                            for index, counts in zip(indices, native_counts)]
        return self._line_by_line(indices, output, native_counts)

    def _line_by_line(self, indices, output, native_counts):
        """The batch's lines one by one: the members chosen of each, and the
        failure of a spill whose process raised recorded as digitize does."""
        lines, counts, start = [], [], 0
        for index, native in zip(indices, native_counts):
            size = native[0]
            if size < 0:
                line, counted = driver_error(index, native[4][0])
            else:
                line = output[start:start + size]
                start += size
                members = ()
                if self._selection:
                    chosen, members = self._selection.choose(_native_text(line[:-1]))
                    line = to_bytes(chosen) + b"\n"
                counted = spill_counts(index, native, members)
            lines.append(line)
            counts.append(counted)
        return b"".join(lines), counts

    def death(self):
        self._module.death()
        if self._reconstruction is not None:
            self._reconstruction.death()

    def channel_gains(self):
        """[(cell, pmt, gain, dead)] per readout channel, in channel order:
        the gains the born module applies, its drawn miscalibration in."""
        return self._module.channel_gains()



def driver_error(index, message):
    """(line, SpillCounts) of spill index whose module raised instead of
    recording its failure: the line keeps the failure recorded as the
    module would."""
    document = {"errors": {"run_control": [message]}}
    text = to_bytes(json.dumps(document, separators=(",", ":"))) + b"\n"
    return text, SpillCounts(index, 0, 0, 0, ["run_control: " + message])


def born_reconstruction(datacards_text):
    """A KLCellReconstruction born with the datacards."""
    reconstruction = nebu.KLCellReconstruction()
    try:
        reconstruction.birth(datacards_text)
    except ValueError as error:
        raise UsageError("the reconstruction's birth failed: %s" % one_line(str(error)))
    return reconstruction


def reconstructed_lines(reconstruction, output, native_counts):
    """(output, counts) of a digitized batch with every line's cells
    reconstructed: each line's size and recorded errors are the
    reconstruction's, its events, hits and digits the digitizer's. A spill
    without a line stays so; one whose reconstruction raised keeps no line
    either, its message the one error."""
    lines, line_counts = reconstruction.reconstruct_lines(output, True)
    counts, reconstructed = [], iter(line_counts)
    for native in native_counts:
        if native[0] < 0:
            counts.append(native)
            continue
        size, _, _, _, errors = next(reconstructed)
        if errors is None:
            errors = native[4]
        counts.append((size,) + tuple(native[1:4]) + (errors,) + tuple(native[5:]))
    return lines, counts


def spill_counts(index, native, members=()):
    """The SpillCounts of spill index from the module's (size, events,
    kl_hits, kl_digits, errors[, trace])."""
    trace = native[5] if len(native) > 5 else ""
    return SpillCounts(index, native[1], native[2], native[3], native[4], members, trace)


def _native_text(line):
    """The str of an output line, which the compact writer makes ASCII."""
    return line if isinstance(line, str) else line.decode("ascii")


def digitized_batches(digitizer, spills, first_here=False):
    """(output text, [SpillCounts]) of each batch of the (index, offset, line)
    of spills: BATCH_SPILLS spills, or fewer that reach BATCH_BYTES. The
    spills are read ahead while the batch before is digitized. first_here:
    the first batch is read on this thread, and with it every batch of a
    run that it holds whole; spills of a stream are not, as an interrupt
    must reach the run while it waits for them."""
    batches = ReadAhead(_batches(spills), _holds_long_line,
                        is_last=_ends_the_spills if first_here else None)
    try:
        for batch in batches:
            yield digitizer.digitize_batch(batch)
    finally:
        batches.close()


def _batches(spills):
    """The batches of (index, line) of spills."""
    batch, size = [], 0
    for index, _, line in spills:
        batch.append((index, line))
        size += len(line)
        if len(batch) >= BATCH_SPILLS or size >= BATCH_BYTES:
            yield batch
            batch, size = [], 0
    if batch:
        yield batch


def _ends_the_spills(batch):
    """Whether no batch follows: only the last is cut short."""
    return len(batch) < BATCH_SPILLS and sum(len(line) for _, line in batch) < BATCH_BYTES


def _holds_long_line(batch):
    return any(len(line) > LONG_LINE_BYTES for _, line in batch)
