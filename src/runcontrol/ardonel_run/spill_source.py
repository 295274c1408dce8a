"""The spills of an input: one JSON document per line, blank lines skipped."""
from __future__ import absolute_import


class SpillSource(object):
    """Iterates (index, offset, line) over the spill lines of a binary
    stream, index being the 0-based position among the spill lines of the
    whole input and offset the position of the line in bytes. With
    a shard (k, n), only the spills whose index is k modulo n come out. A line
    keeps its line break, white space after the document to the digitizer;
    spills are large, and copying them costs."""

    def __init__(self, stream, shard=None):
        self._stream = stream
        self._shard = shard or (0, 1)
        self.blank_lines = 0

    def __iter__(self):
        shard_index, shard_count = self._shard
        index = offset = 0
        for line in self._stream:
            if line.isspace():
                self.blank_lines += 1
            else:
                if index % shard_count == shard_index:
                    yield index, offset, line
                index += 1
            offset += len(line)


def count_spills(path, shard=None):
    """The number of spills that a SpillSource over the file at path gives."""
    with open(path, "rb") as stream:
        return sum(1 for _ in SpillSource(stream, shard))
