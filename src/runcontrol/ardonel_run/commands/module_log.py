"""The digitizer's own log (each failure with its stack trace, written on
descriptor 2 by this process and by the workers it starts) for the length of
a run without a log of its own: in a file of the run's folder, while the run
control shows the recorded messages itself. A run with --log or -v keeps the
traces and writes them into the RunLog instead."""
from __future__ import absolute_import

import fcntl
import os
import sys

from ardonel_run.output.atomic_output import opened_in_place, taken_over, written_in_place

# The run's own log file is read by no one: past this size it starts again,
# so that a long run of failing spills does not fill the temporary folder.
HIDDEN_LOG_BYTES = 1 << 20


class ModuleLog(object):
    """With a path, sends what is written on standard error to the run's own
    file at path, bounded in size, and gives a stream on the original
    standard error for the run control's own messages. Without a path,
    standard error stays as it is and is the stream given."""

    def __init__(self, path):
        self._path = path
        self._saved = None
        self._messages = sys.stderr

    def __enter__(self):
        if self._path is None:
            return self._messages
        log = _opened_log(self._path)
        sys.stderr.flush()
        self._saved = os.dup(2)
        os.dup2(log, 2)
        os.close(log)
        self._messages = os.fdopen(os.dup(self._saved), "w")
        return self._messages

    def trim(self):
        """Empties the run's own log file once it has grown past its bound;
        the workers share its offset, and append from the start again."""
        if self._path is not None and os.fstat(2).st_size > HIDDEN_LOG_BYTES:
            os.ftruncate(2, 0)

    def __exit__(self, exception_type, exception, traceback):
        if self._saved is None:
            return False
        sys.stderr.flush()
        self._messages.close()
        os.dup2(self._saved, 2)
        os.close(self._saved)
        return False


def _opened_log(path):
    """The log's descriptor, appending: a stream or a device as it is, a
    file emptied once it is known to be the user's own."""
    name = "log %s" % path
    if written_in_place(path):
        return opened_in_place(path, name)
    log = taken_over(path, name)
    os.ftruncate(log, 0)
    flags = fcntl.fcntl(log, fcntl.F_GETFL)
    fcntl.fcntl(log, fcntl.F_SETFL, flags | os.O_APPEND)
    return log
