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


def read_lines(stream):
    """The lines of stream, each with its line break: long ones as padded
    bytearrays, the others as bytes."""
    lines = iter(stream)
    readline = getattr(lines, "readline", None)
    if readline is None:
        return lines
    return _readline_lines(readline)


def _readline_lines(readline):
    while True:
        line = readline(LONG_LINE_BYTES)
        if not line:
            return
        if len(line) == LONG_LINE_BYTES and not line.endswith(b"\n"):
            line = _rest_of_long_line(readline, line)
        yield line


def _rest_of_long_line(readline, start):
    line = bytearray(start)
    while not line.endswith(b"\n"):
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
