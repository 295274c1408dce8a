"""A progress line on a terminal: spills done (of how many), and the rate."""
from __future__ import absolute_import, division

import time

UPDATE_SECONDS = 0.25


class ProgressLine(object):
    """Rewrites one line of the terminal stream at most every UPDATE_SECONDS."""

    def __init__(self, stream, total=None, clock=time.time):
        self._stream = stream
        self._total = total
        self._clock = clock
        self._start = clock()
        self._shown = None

    def update(self, done):
        now = self._clock()
        if self._shown is not None and now - self._shown < UPDATE_SECONDS:
            return
        self._shown = now
        elapsed = now - self._start
        rate = done / elapsed if elapsed > 0 else 0.0
        of_total = "/%d" % self._total if self._total is not None else ""
        self._stream.write("\r\x1b[K%d%s spills, %.1f spills/s" % (done, of_total, rate))
        self._stream.flush()

    def clear(self):
        if self._shown is not None:
            self._stream.write("\r\x1b[K")
            self._stream.flush()
