"""Appending to the output on a thread of its own: the workers' spool files
of a parallel run, or the batches that a run of one job digitizes.

Writing every output byte is the largest part of a parallel run's parent,
and a fair part of a run of one job; its system calls let go of the
interpreter's lock, and so does the digitizer while it digitizes a batch.
Done on a thread, the writing leaves the run's own thread free to hand out
chunks and take answers, or to digitize the next batch, meanwhile. What is
given is appended in the order given; wait_appended says when, so that a
spool file is written over by a later chunk only once it has been appended,
and a run holds only so many batches. A run of one batch has nothing to
write meanwhile: its appender may wait for a second part before it starts
a thread."""
from __future__ import absolute_import

import collections

from ardonel_run.thread_locks import WAIT_SECONDS, plain_lock_and_condition


class OutputAppender(object):
    """Appends files and blocks of bytes to an AtomicOutput on a thread of
    its own. The first failure to append is raised to the run's thread by
    the next call that follows it; nothing is appended after it."""

    def __init__(self, output, first_part_here=False):
        """first_part_here: the thread starts once a second part is given;
        until then, what is waited for is appended on the caller's thread."""
        self._output = output
        self._parts_before_thread = 1 if first_part_here else 0
        # (append, what) of each file or block given and not yet appended.
        self._given_parts = collections.deque()
        self._lock = self._condition = None
        self._given = 0
        self._appended = 0
        self._failure = None
        self._stopping = False
        self._thread = None

    def append_file(self, path, lines=None):
        """Has the whole file at path appended after what was given before;
        lines, when given, is the count of its line breaks
        (AtomicOutput.copy_from)."""
        self._give(self._copy_file, (path, lines))

    def _copy_file(self, file_and_lines):
        self._output.copy_from(*file_and_lines)

    def append_member(self, path, lines):
        """Has the file at path, a compressed member of lines lines, appended
        after what was given before (AtomicOutput.copy_member)."""
        self._give(self._copy_member, (path, lines))

    def _copy_member(self, member):
        self._output.copy_member(*member)

    def append_bytes(self, data):
        """Has the bytes data appended after what was given before."""
        self._give(self._output.write, data)

    def _give(self, append, what):
        if self._thread is None:
            self._raise_failure()
            self._given_parts.append((append, what))
            self._given += 1
            if self._given > self._parts_before_thread:
                self._start()
            return
        with self._lock:
            self._raise_failure()
            self._given_parts.append((append, what))
            self._given += 1
            self._condition.notify_all()

    def _start(self):
        import threading
        self._lock, self._condition = plain_lock_and_condition()
        self._thread = threading.Thread(target=self._append_parts)
        # The run's thread stops it (stop) before it removes the output.
        self._thread.daemon = True
        self._thread.start()

    def wait_appended(self, count):
        """Waits until the first count files or blocks given are appended."""
        if self._thread is None:
            self._append_here(count)
            return
        with self._lock:
            while self._appended < count and self._failure is None:
                self._condition.wait(WAIT_SECONDS)
            self._raise_failure()

    def finish(self):
        """Waits until everything given is appended, then ends the thread."""
        self.wait_appended(self._given)
        self.stop()

    def _append_here(self, count):
        """Appends on this thread, before any thread is started, until the
        first count parts given are."""
        while self._appended < count and self._failure is None:
            append, what = self._given_parts.popleft()
            try:
                append(what)
            except BaseException as failure:
                self._failure = failure
            else:
                self._appended += 1
        self._raise_failure()

    def stop(self):
        """Ends the thread once the part it appends, if any, is appended:
        nothing writes to the output after this returns."""
        if self._thread is None:
            self._stopping = True
            return
        with self._lock:
            self._stopping = True
            self._condition.notify_all()
        if self._thread is not None:
            while self._thread.is_alive():
                self._thread.join(WAIT_SECONDS)

    def _raise_failure(self):
        if self._failure is not None:
            raise self._failure

    def _append_parts(self):
        while self._append_next_part():
            pass

    def _append_next_part(self):
        """Appends the next part given; false once the appender is stopped
        or has failed. A part appended is let go of on return, before the
        thread waits for the next."""
        part = self._next_part()
        if part is None:
            return False
        append, what = part
        try:
            append(what)
        except BaseException as failure:
            with self._lock:
                self._failure = failure
                self._condition.notify_all()
            return False
        with self._lock:
            self._appended += 1
            self._condition.notify_all()
        return True

    def _next_part(self):
        """The (append, what) of the next part to append; None once the
        appender is stopped."""
        with self._lock:
            # No signal is taken on this thread: it may wait without steps.
            while not self._given_parts and not self._stopping:
                self._condition.wait()
            if self._stopping:
                return None
            return self._given_parts.popleft()
