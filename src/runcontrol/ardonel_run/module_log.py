"""The digitizer's own log in a file of its own for the length of a run."""
from __future__ import absolute_import

import os
import sys

from ardonel_run.run_errors import UsageError


class ModuleLog(object):
    """With a path, sends what is written on standard error (the digitizer's
    failures with their stack traces, by this process and by the workers it
    starts) to the file at path, and gives a stream on the original standard
    error for the run control's own messages. Without one, standard error
    stays as it is and is the stream given."""

    def __init__(self, path):
        self._path = path
        self._saved = None
        self._messages = sys.stderr

    def __enter__(self):
        if self._path is None:
            return self._messages
        try:
            log = os.open(self._path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_APPEND,
                          0o666)
        except OSError as error:
            raise UsageError("cannot write log %s: %s" % (self._path, error.strerror))
        sys.stderr.flush()
        self._saved = os.dup(2)
        os.dup2(log, 2)
        os.close(log)
        self._messages = os.fdopen(os.dup(self._saved), "w")
        return self._messages

    def __exit__(self, exception_type, exception, traceback):
        if self._saved is None:
            return False
        sys.stderr.flush()
        self._messages.close()
        os.dup2(self._saved, 2)
        os.close(self._saved)
        return False
