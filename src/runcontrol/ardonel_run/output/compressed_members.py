"""Compressed output cut into members of a fixed count of lines: each member
is a whole gzip member, bzip2 stream or xz stream of its own, and the file is
the members one after the other, which every reader of the format takes as
one text. A member depends on its own lines alone, so the worker processes
of a parallel run compress theirs side by side, and the file holds the same
bytes however many workers made it: a run of one job cuts its output at the
same lines."""
from __future__ import absolute_import

# Lines (spills, one line each) per member, counted from the first line
# written. A member is a worker's chunk: on a run of 8,000 spills with 12
# workers, members of 256 cost 32% over a plain output and members of 64
# cost 3%, the workers ending closer together. Members of 64 spills of 60 kB
# made files under 1% larger than one stream, in each format.
MEMBER_LINES = 64


def compressed_member(compression, data):
    """The bytes data, whole lines, compressed as one member."""
    compressor = compression.compressor()
    return compressor.compress(data) + compressor.flush()


def _member_end(data, room):
    """The offset just past the room-th line break of data, None when data
    holds fewer."""
    if data.count(b"\n") < room:
        return None
    position = -1
    for _ in range(room):
        position = data.find(b"\n", position + 1)
    return position + 1


class MemberCompressor(object):
    """Compresses what is written to it into members of MEMBER_LINES lines;
    a file of no lines is one empty member."""

    def __init__(self, compression):
        self._compression = compression
        self._compressor = None
        self._lines = 0
        self._members = 0
        # A member of fewer lines than a whole one ends the file.
        self._ended = False

    def compress(self, data):
        """The compressed bytes of the members that data completes, and of
        what it adds to the member it leaves open, if any."""
        pieces = []
        while data:
            end = _member_end(data, MEMBER_LINES - self._lines)
            if end is None:
                pieces.append(self._open_member().compress(data))
                self._lines += data.count(b"\n")
                break
            pieces.append(self._open_member().compress(data[:end]))
            pieces.append(self._close_member())
            data = data[end:]
        return b"".join(pieces)

    def take_member(self, lines):
        """Counts a member of lines lines that was compressed elsewhere and
        follows what was written before; a member may follow only a whole
        one, and only the last may hold fewer than MEMBER_LINES lines."""
        self._refuse_after_end()
        if self._compressor is not None:
            raise ValueError("a compressed member follows a member left open")
        self._members += 1
        self._ended = lines < MEMBER_LINES

    def flush(self):
        """The end of the member left open, or the empty member of a file of
        no lines; no byte may follow."""
        if self._compressor is None and self._members:
            return b""
        self._open_member()
        return self._close_member()

    def _open_member(self):
        if self._compressor is None:
            self._refuse_after_end()
            self._compressor = self._compression.compressor()
        return self._compressor

    def _refuse_after_end(self):
        if self._ended:
            raise ValueError("lines follow a member shorter than a whole one")

    def _close_member(self):
        compressor, self._compressor = self._compressor, None
        self._lines = 0
        self._members += 1
        return compressor.flush()
