"""Appending the workers' spool files to the output on a thread of its own.

The copy of every output byte is the largest part of a parallel run's
parent, and its system calls let go of the interpreter's lock: done on a
thread, it leaves the parent's own thread free to hand out chunks and take
answers meanwhile. Files are appended in the order given; a spool file is
written over by a later chunk only once it has been appended (wait_copied)."""
from __future__ import absolute_import

import collections
import threading

# Waits are taken in short steps, so that an interrupt reaches the run's
# thread under 2.7 too.
WAIT_SECONDS = 0.2


class SpoolCopier(object):
    """Appends spool files to an AtomicOutput on a thread of its own. The
    first failure of a copy is raised to the run's thread by the next call
    that follows it; nothing is appended after it."""

    def __init__(self, output):
        self._output = output
        self._paths = collections.deque()
        # On a plain lock: under 2.7 the reentrant one is taken in Python
        # code, where the interrupt of a run can leave it taken by nobody.
        self._condition = threading.Condition(threading.Lock())
        self._given = 0
        self._copied = 0
        self._failure = None
        self._stopping = False
        self._thread = None

    def append(self, path):
        """Has the file at path appended after those given before."""
        with self._condition:
            self._raise_failure()
            self._paths.append(path)
            self._given += 1
            self._condition.notify_all()
        if self._thread is None:
            self._thread = threading.Thread(target=self._copy_files)
            # The run's thread stops it (stop) before it removes the output.
            self._thread.daemon = True
            self._thread.start()

    def wait_copied(self, count):
        """Waits until the first count files given are appended."""
        with self._condition:
            while self._copied < count and self._failure is None:
                self._condition.wait(WAIT_SECONDS)
            self._raise_failure()

    def finish(self):
        """Waits until every file given is appended, then ends the thread."""
        self.wait_copied(self._given)
        self.stop()

    def stop(self):
        """Ends the thread once the copy under way, if any, is done: nothing
        writes to the output after this returns."""
        with self._condition:
            self._stopping = True
            self._condition.notify_all()
        if self._thread is not None:
            while self._thread.is_alive():
                self._thread.join(WAIT_SECONDS)

    def _raise_failure(self):
        if self._failure is not None:
            raise self._failure

    def _copy_files(self):
        while True:
            path = self._next_path()
            if path is None:
                return
            try:
                self._output.copy_from(path)
            except BaseException as failure:
                with self._condition:
                    self._failure = failure
                    self._condition.notify_all()
                return
            with self._condition:
                self._copied += 1
                self._condition.notify_all()

    def _next_path(self):
        """The next file to append; None once the copier is stopped."""
        with self._condition:
            # No signal is taken on this thread: it may wait without steps.
            while not self._paths and not self._stopping:
                self._condition.wait()
            if self._stopping:
                return None
            return self._paths.popleft()
