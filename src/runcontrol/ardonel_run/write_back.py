"""An output's bytes on their way to disk while the run goes on: once a block
is written, the kernel is asked to start writing it out (Linux's
sync_file_range, which waits for no write, but for room in the disk's queue),
so that the sync before the output is renamed, which waits for every byte,
finds little left to do. Where the call is missing, that sync does all of
it, as it would anyway."""
from __future__ import absolute_import

import collections
import threading

# Waits for the hints' thread are taken in short steps, so that an interrupt
# reaches the run's thread under 2.7 too.
STOP_WAIT_SECONDS = 0.2
# Start writing the dirty pages of the range, without waiting for them.
SYNC_FILE_RANGE_WRITE = 2

_sync_file_range = None
_looked_up = False


def _looked_up_call():
    """libc's sync_file_range, looked up (with ctypes) on first use; None
    where there is none."""
    global _sync_file_range, _looked_up
    if not _looked_up:
        _looked_up = True
        try:
            import ctypes
            call = ctypes.CDLL(None, use_errno=True).sync_file_range
        except (AttributeError, ImportError, OSError):
            return None
        call.argtypes = [ctypes.c_int, ctypes.c_int64, ctypes.c_int64, ctypes.c_uint]
        call.restype = ctypes.c_int
        _sync_file_range = call
    return _sync_file_range


def start_write_back(descriptor, offset, size):
    """Asks the kernel to start writing bytes offset to offset + size of the
    file at descriptor to disk. A hint only: a file where it cannot be done
    (a pipe, a closed descriptor) is left to the sync."""
    call = _looked_up_call()
    if call is not None:
        call(descriptor, offset, size, SYNC_FILE_RANGE_WRITE)


class WriteBack(object):
    """The hints for one output, given on a thread of their own: the kernel
    blocks the call while the disk's queue is full, and the writer of the
    output must not wait for that. Ranges the thread has not reached when
    the output is synced are left to the sync."""

    def __init__(self, descriptor):
        self._descriptor = descriptor
        self._ranges = collections.deque()
        self._condition = threading.Condition()
        self._stopping = False
        self._thread = None

    def add(self, offset, size):
        """Has bytes offset to offset + size started on their way to disk."""
        if _looked_up_call() is None:
            return
        with self._condition:
            self._ranges.append((offset, size))
            self._condition.notify()
        if self._thread is None:
            # Started with the first range, after any fork of the run's
            # workers: a forked process holds no thread of this kind.
            self._thread = threading.Thread(target=self._give_hints)
            self._thread.daemon = True
            self._thread.start()

    def stop(self):
        """Drops the ranges not reached and waits for the call under way:
        the descriptor may be closed once this returns."""
        with self._condition:
            self._stopping = True
            self._ranges.clear()
            self._condition.notify()
        if self._thread is not None:
            while self._thread.is_alive():
                self._thread.join(STOP_WAIT_SECONDS)
            self._thread = None

    def _give_hints(self):
        while True:
            with self._condition:
                # No signal is taken on this thread: it may wait without steps.
                while not self._ranges and not self._stopping:
                    self._condition.wait()
                if self._stopping:
                    return
                offset, size = self._ranges.popleft()
            start_write_back(self._descriptor, offset, size)
