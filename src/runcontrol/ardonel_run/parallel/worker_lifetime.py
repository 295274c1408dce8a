"""A worker process's life bound to its parent's: when the run control's
process ends, however it ends (SIGKILL too), its workers remove what the
run leaves behind and exit, instead of living on as orphans that keep the
caller's standard error open.

Two signs of the parent's end: on Linux the kernel sends SIGTERM to the
worker when the parent dies (prctl's PR_SET_PDEATHSIG, through ctypes);
everywhere, the worker's control pipe reaches its end."""
from __future__ import absolute_import

import os
import signal
import sys
import time

try:
    import ctypes
except ImportError:  # An interpreter built without it: the pipe's end remains.
    ctypes = None

PR_SET_PDEATHSIG = 1
PARENT_EXIT_SECONDS = 2.0
PARENT_POLL_SECONDS = 0.01
EXIT_PARENT_GONE = 1


def _signal_on_parent_death(signal_number):
    """Asks the kernel for signal_number when the parent ends; False where
    there is no such request."""
    if ctypes is None or not sys.platform.startswith("linux"):
        return False
    try:
        prctl = ctypes.CDLL(None, use_errno=True).prctl
    except (OSError, AttributeError):
        return False
    unused = ctypes.c_ulong(0)
    return prctl(PR_SET_PDEATHSIG, ctypes.c_ulong(signal_number), unused, unused, unused) == 0


class ParentWatch(object):
    """Made in the parent, started in each worker it forks. leftovers is
    what the worker removes when it finds the parent gone."""

    def __init__(self, leftovers):
        self._parent = os.getpid()
        self._leftovers = leftovers

    def start(self):
        signal.signal(signal.SIGTERM, self._on_terminate)
        _signal_on_parent_death(signal.SIGTERM)
        if self._parent_gone():
            self.leave()  # It ended before the request above was made.

    def pipe_ended(self):
        """The control pipe reached its end: the parent is ending. Its exit
        closes its files before the kernel gives its children a new parent,
        so wait for that; a parent that lives on ended the pipe itself."""
        if self._parent_ends():
            self.leave()

    def leave(self):
        """Removes the run's leftovers and exits at once."""
        self._leftovers.remove()
        os._exit(EXIT_PARENT_GONE)

    def _parent_gone(self):
        return os.getppid() != self._parent

    def _parent_ends(self):
        """Whether the parent is gone, or goes within PARENT_EXIT_SECONDS."""
        deadline = time.time() + PARENT_EXIT_SECONDS
        while not self._parent_gone() and time.time() < deadline:
            time.sleep(PARENT_POLL_SECONDS)
        return self._parent_gone()

    def _on_terminate(self, signal_number, frame):
        # The kernel signals the death of the thread that forked this worker:
        # while another thread of the parent (a digest's) is still ending,
        # the worker's parent is that thread, of the same process id. So a
        # SIGTERM is the parent's end only once the parent is gone.
        if self._parent_ends():
            self.leave()
        # A SIGTERM of its own: the worker ends as it would without a handler.
        signal.signal(signal_number, signal.SIG_DFL)
        os.kill(os.getpid(), signal_number)
