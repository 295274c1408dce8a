"""A plain file of lines read once: its SHA-256, and where each of its lines
ends, so that its lines can then be copied by offset inside the kernel,
never read again. Several files are indexed at once on threads of their own:
hashlib lets go of the interpreter's lock while it hashes a block."""
from __future__ import absolute_import

import hashlib
import io
import threading

READ_BYTES = 1 << 20
# What a line may not begin with to be copied as it lies: a blank line, or
# one led by white space, is left to the reader of lines.
WHITE_SPACE = frozenset(bytearray(b" \t\r\n\f\v"))


class IndexedLines(object):
    """The file at path, read once: sha256, ends (the offset after each line
    break) and copyable, whether every line is a spill line as written, led
    by no white space and ended by a line break. error is the IOError or
    OSError met reading it, None when none."""

    def __init__(self, path):
        self.path = path
        self.sha256 = None
        self.ends = []
        self.copyable = True
        self.error = None

    @property
    def lines(self):
        return len(self.ends)

    def read(self):
        try:
            with io.open(self.path, "rb", buffering=0) as stream:
                self._read(stream)
        except (IOError, OSError) as error:
            self.error = error

    def _read(self, stream):
        digest = hashlib.sha256()
        offset = 0
        line_start = True
        for block in iter(lambda: stream.read(READ_BYTES), b""):
            digest.update(block)
            start = 0
            while start < len(block):
                if line_start and _white_space(block, start):
                    self.copyable = False
                newline = block.find(b"\n", start)
                if newline < 0:
                    line_start = False
                    break
                self.ends.append(offset + newline + 1)
                start, line_start = newline + 1, True
            offset += len(block)
        if not line_start:
            self.copyable = False
        self.sha256 = digest.hexdigest()


def _white_space(block, at):
    return bytearray(block[at:at + 1])[0] in WHITE_SPACE


def indexed_files(paths, threads):
    """The IndexedLines of paths, read on up to threads threads at once."""
    indexes = [IndexedLines(path) for path in paths]
    waiting = list(reversed(indexes))
    lock = threading.Lock()

    def read_waiting():
        while True:
            with lock:
                if not waiting:
                    return
                index = waiting.pop()
            index.read()

    workers = [threading.Thread(target=read_waiting) for _ in range(max(1, threads) - 1)]
    for worker in workers:
        worker.start()
    read_waiting()
    for worker in workers:
        worker.join()
    return indexes
