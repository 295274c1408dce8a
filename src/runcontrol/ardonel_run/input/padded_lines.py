"""Reading very long spill lines so that the native parser can read them
where they lie: its look-ahead reads up to PADDING_BYTES past the end of a
text, so a line without room behind it is copied first, which for a line of
hundreds of megabytes doubles the run's peak memory. A long line is read
into a bytearray instead, left with that room behind its end (a bytearray
keeps its allocation when it shrinks by a little). Short lines stay bytes:
copying them costs nothing worth saving."""
from __future__ import absolute_import

# What the parser may read past the end of a text.
PADDING_BYTES = 64
# Lines longer than this are read with room behind them; the native path
# also gives back its own room after such lines.
LONG_LINE_BYTES = 8 << 20
# The longest spill line a run reads unless told otherwise, its line break
# counted: well above a spill of a million hits (160 MB), and a line that the
# parser's tree of several times its size still leaves room for.
MAX_LINE_BYTES = 512 << 20


class LineTooLong(Exception):
    """A line of more than the bytes a reader takes; number counts the
    lines from 1."""

    def __init__(self, number):
        Exception.__init__(self, number)
        self.number = number


def read_lines(stream, most=None):
    """The lines of stream, each with its line break: long ones as padded
    bytearrays, the others as bytes. A line of more than most bytes raises
    LineTooLong once a little more than most of it is read."""
    lines = iter(stream)
    readline = getattr(lines, "readline", None)
    if readline is None:
        return lines
    return _readline_lines(readline, most)


def _readline_lines(readline, most):
    number = 0
    while True:
        line = readline(LONG_LINE_BYTES)
        number += 1
        if not line:
            return
        if len(line) == LONG_LINE_BYTES and not line.endswith(b"\n"):
            line = _rest_of_long_line(readline, line, most, number)
        if most is not None and len(line) > most:
            raise LineTooLong(number)
        yield line


def _rest_of_long_line(readline, start, most, number):
    line = bytearray(start)
    while not line.endswith(b"\n"):
        if most is not None and len(line) > most:
            raise LineTooLong(number)
        piece = readline(LONG_LINE_BYTES)
        if not piece:
            break
        line += piece
    return _with_room_behind(line)


def read_span(stream, offset, size):
    """The size bytes of stream at offset: as a padded bytearray when they
    are a long line."""
    stream.seek(offset)
    if size <= LONG_LINE_BYTES:
        return stream.read(size)
    line = bytearray(size + PADDING_BYTES)
    view = memoryview(line)
    filled = 0
    while filled < size:
        count = stream.readinto(view[filled:size])
        if not count:
            break
        filled += count
    # No resizing while a view of the bytes exists.
    del view
    del line[filled:]
    return line


def _with_room_behind(line):
    line += b" " * PADDING_BYTES
    del line[-PADDING_BYTES:]
    return line
