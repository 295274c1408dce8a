"""The KL cell reconstruction of digitized spill lines, as the run's loop
and its workers call a SpillDigitizer."""
from __future__ import absolute_import

from ardonel_run.kl.spill_digitizer import born_reconstruction, driver_error, spill_counts


class SpillReconstructor(object):
    """A KLCellReconstruction born once with the run's datacards. It draws
    nothing: a line's cells depend on its digits alone, not on a seed."""

    def __init__(self, datacards_text):
        self._reconstruction = born_reconstruction(datacards_text)

    def digitize_batch(self, spills):
        """(output bytes, [SpillCounts]) of spills, a list of (index, digits
        line): the lines with their cells, reconstructed natively in one call.
        A line whose reconstruction raised keeps the failure, so no line is
        ever lost."""
        text = b"".join(line if line.endswith(b"\n") else line + b"\n" for _, line in spills)
        output, native_counts = self._reconstruction.reconstruct_lines(text)
        if all(counts[0] >= 0 for counts in native_counts):
            return output, [spill_counts(index, counts)
                            for (index, _), counts in zip(spills, native_counts)]
        lines, counts, start = [], [], 0
        for (index, _), native in zip(spills, native_counts):
            if native[0] < 0:
                line, counted = driver_error(index, native[4][0])
            else:
                line, counted = output[start:start + native[0]], spill_counts(index, native)
                start += native[0]
            lines.append(line)
            counts.append(counted)
        return b"".join(lines), counts

    def death(self):
        self._reconstruction.death()
