"""The spills of an input: one JSON document per line, blank lines skipped."""
from __future__ import absolute_import

import os
import re

from ardonel_run.compat import binary_stdin
from ardonel_run.input.compressed_files import StreamSpills, binary_file, open_spill_file
from ardonel_run.input.padded_lines import LineTooLong, read_lines
from ardonel_run.run_errors import UsageError
from ardonel_run.standard_streams import is_closed

# The blocks in which the lines of a file read by offset are found.
SCAN_BYTES = 1 << 20
# What bytes.isspace() does not take for white space; compiled by the scans
# of line spans (those of a parallel run, or of a count) alone.
NOT_SPACE = b"[^ \t\n\r\x0b\x0c]"


def open_input(path, what="input", digest=None):
    """(the lines of the spills at path, "-" for standard input, and whether
    they are read as they are from a regular file, so that workers can read
    them by offset). digest: an InputDigest that every byte read goes
    through."""
    if path == "-":
        if is_closed(0):
            raise UsageError("cannot read standard input: it is closed")
        stream = binary_stdin() if digest is None else binary_file(0, digest)
        return StreamSpills(stream, "standard input"), False
    try:
        if not os.path.isfile(path):
            return StreamSpills(binary_file(path, digest), "%s %s" % (what, path)), False
        stream, compression = open_spill_file(path, what, digest)
    except (IOError, OSError) as error:
        raise UsageError("cannot read %s %s: %s" % (what, path, error.strerror))
    return stream, compression is None


class SpillRange(object):
    """The spills first to first + count - 1 of an input (count None: to its
    end), and of those, with a shard (k, n), the k-th of every n."""

    def __init__(self, first=0, count=None, shard=None):
        self.first = first
        self.count = count
        self.shard = shard or (0, 1)

    @property
    def end(self):
        return None if self.count is None else self.first + self.count

    def is_whole_input(self):
        return self.first == 0 and self.count is None

    def takes(self, index):
        shard_index, shard_count = self.shard
        return index >= self.first and (index - self.first) % shard_count == shard_index

    def counts_blank_lines_before(self, index):
        """Whether the blank lines before the spill line of index (or before
        the end, index being the count of spill lines) are this shard's to
        count: those of the shard that takes that spill, the first shard's
        before the range, so that the shards of a run count each once."""
        shard_index, shard_count = self.shard
        return max(index - self.first, 0) % shard_count == shard_index


class SpillSource(object):
    """Iterates (index, offset, line) over the spill lines of a binary
    stream, index being the 0-based position among the spill lines of the
    whole input and offset the position of the line in bytes. With a
    shard (k, n) or a SpillRange, only its spills come out, with
    the indices of the whole input; reading stops at the range's end. A line
    keeps its line break, white space after the document to the digitizer;
    spills are large, and copying them costs. Blank lines are counted by
    the shard of the spill that follows them (SpillRange). A line of more
    than max_line_bytes, its line break counted, ends the reading with a
    UsageError naming the input and the line."""

    def __init__(self, stream, shard=None, spill_range=None, max_line_bytes=None, name="input",
                 line_tap=None):
        """line_tap: called with the offset and size of every line read,
        blank ones too, in order."""
        self._stream = stream
        self._line_tap = line_tap
        self.range = spill_range or SpillRange(shard=shard)
        self._most = max_line_bytes
        self._name = name
        self.blank_lines = 0
        # The spill lines read, whether the input ended before the range did,
        # and whether reading stopped at the range's end, before the input's.
        self.spills_read = 0
        self.ended_early = False
        self.stopped_before_end = False

    def __iter__(self):
        return self._spills((offset, line, line.isspace())
                            for offset, line in _offset_lines(self._stream, self._most))

    def positions(self):
        """(index, offset, size) of the spills that iterating gives, the
        stream read in large blocks with no line ever held whole: for a
        reader that reads the spills by offset itself."""
        return self._spills(_line_spans(self._stream, self._most))

    def _spills(self, lines):
        """The spills of lines, (offset, line or size, whether blank)."""
        if self._line_tap is not None:
            lines = _tapped(lines, self._line_tap)
        try:
            for spill in self._spills_of(lines):
                yield spill
        except LineTooLong as too_long:
            raise UsageError("%s: line %d is longer than %d bytes, the most that "
                             "--max-line-bytes lets a run read"
                             % (self._name, too_long.number, self._most))

    def _spills_of(self, lines):
        end = self.range.end
        index = blanks = 0
        for offset, line, blank in lines:
            if blank:
                blanks += 1
                continue
            if end is not None and index >= end:
                self.stopped_before_end = True
                break
            if blanks:
                self._count_blank_lines(blanks, index)
                blanks = 0
            if self.range.takes(index):
                yield index, offset, line
            index += 1
            self.spills_read = index
        else:
            self.ended_early = end is not None and index < end
        self._count_blank_lines(blanks, index)

    def _count_blank_lines(self, count, index):
        if self.range.counts_blank_lines_before(index):
            self.blank_lines += count

    def range_text(self):
        """The range digitized, as the summary says it; None for the whole
        input."""
        if self.range.is_whole_input():
            return None
        first = self.range.first
        last = self.spills_read - 1
        if last < first:
            return "no spill digitized from index %d: the input holds %d" % (
                first, self.spills_read)
        text = "digitized spills %d to %d of the input" % (first, last)
        if self.ended_early:
            text += " (the input ends there)"
        return text


def first_past_the_end(first, spills):
    """The refusal of a --first at or past the end of an input of spills."""
    return UsageError("--first %d is past the end of the input, which holds %d spill%s"
                      % (first, spills, "" if spills == 1 else "s"))


def refuse_first_past_the_end(path, first):
    """Refuses a --first at or past the end of the spill file at path, read
    no further than the spill of index first."""
    stream, _ = open_input(path)
    source = SpillSource(stream, spill_range=SpillRange(first, 1))
    for _ in source:
        pass
    if source.spills_read <= first:
        raise first_past_the_end(first, source.spills_read)


def count_spills(path, spill_range=None):
    """The number of spills that a SpillSource over the file at path gives."""
    with open(path, "rb") as stream:
        return sum(1 for _ in SpillSource(stream, spill_range=spill_range).positions())


def _tapped(lines, tap):
    for offset, line, blank in lines:
        tap(offset, line if isinstance(line, int) else len(line))
        yield offset, line, blank


def _offset_lines(stream, most):
    offset = 0
    for line in read_lines(stream, most):
        yield offset, line
        offset += len(line)


def _line_spans(stream, most):
    """(offset, size, whether blank) of each line of stream; LineTooLong
    for a line of more than most bytes."""
    most = float("inf") if most is None else most
    not_space = re.compile(NOT_SPACE)
    offset = size = 0
    number = 1
    blank = True
    while True:
        block = stream.read(SCAN_BYTES)
        if not block:
            break
        start = 0
        while start < len(block):
            newline = block.find(b"\n", start)
            end = len(block) if newline < 0 else newline + 1
            blank = blank and not_space.search(block, start, end) is None
            size += end - start
            start = end
            if size > most:
                raise LineTooLong(number)
            if newline >= 0:
                yield offset, size, blank
                offset, size, blank = offset + size, 0, True
                number += 1
    if size:
        yield offset, size, blank
