"""The run's log for a person to read: one line per fact, each
"2026-12-31T01:02:03Z LEVEL text" (UTC, ISO 8601), in the file of --log
(appended to, or made) and, with -v, on standard error. It holds the run's
start with its command line, each error, each spill's recorded failures with
the digitizer's stack trace after the message, the summary and the end."""
from __future__ import absolute_import

import os
import sys
import time

from ardonel_run.compat import to_bytes
from ardonel_run.run_errors import UsageError, one_line

INFO = "INFO"
WARNING = "WARNING"
ERROR = "ERROR"
# A frame of the stack trace of the error logged just before.
TRACE = "TRACE"
# What the framework writes before the frames, on their first line.
TRACE_HEADER = "Stack trace:"

# A symlink planted at the log's name must not turn the run's writes onto
# another file.
_NO_FOLLOW = getattr(os, "O_NOFOLLOW", 0)


def timestamp(seconds=None):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


def log_lines(level, text):
    """The log's lines of text, one per line of it, each stamped now."""
    stamp = timestamp()
    lines = [line for line in text.splitlines() if line.strip()] or [""]
    return "".join("%s %s %s\n" % (stamp, level, line) for line in lines)


def _command_line(arguments):
    return " ".join(_quoted(argument) for argument in arguments)


def _quoted(word):
    if word and all(character.isalnum() or character in "-_./=:,+@%" for character in word):
        return word
    return "'" + word.replace("'", "'\\''") + "'"


class RunLog(object):
    """Writes the log's lines to each of its descriptors as they come: a
    killed run keeps what it logged."""

    def __init__(self, path=None, verbose=False):
        """path: the file of --log; verbose: -v. With neither the log
        writes nowhere. Nothing is opened before open()."""
        self._path = path
        self._verbose = verbose
        self._descriptors = []

    @staticmethod
    def for_options(options):
        return RunLog(getattr(options, "log", None), getattr(options, "verbose", False))

    def open(self):
        if self._path is not None:
            try:
                self._descriptors.append(
                    os.open(self._path, os.O_WRONLY | os.O_CREAT | os.O_APPEND | _NO_FOLLOW,
                            0o666))
            except OSError as error:
                if os.path.islink(self._path):
                    raise UsageError("cannot write log %s: %s is a symbolic link"
                                     % (self._path, self._path))
                raise UsageError("cannot write log %s: %s" % (self._path, error.strerror))
        if self._verbose:
            # A copy: the digitizer's own log may take descriptor 2 over.
            self._descriptors.append(os.dup(sys.stderr.fileno()))

    def __bool__(self):
        return bool(self._descriptors)

    __nonzero__ = __bool__

    def started(self, command, arguments):
        self.info("ardonel %s started: %s" % (command, _command_line(arguments)))

    def ended(self, command, status):
        self.info("ardonel %s ended with exit status %s" % (command, status))

    def info(self, text):
        self._write(INFO, text)

    def warning(self, text):
        self._write(WARNING, text)

    def error(self, text, trace=""):
        """text, then each frame of trace (the digitizer's stack trace of
        it) on a line of its own."""
        self._write(ERROR, text)
        if trace:
            self._write(TRACE, trace)

    def spill_failures(self, counts, trace):
        """The recorded failures of one spill's SpillCounts, and the stack
        trace the digitizer logged while the spill failed, after the first
        of them. Each message is on one line, as the run control shows it."""
        if trace.startswith(TRACE_HEADER):
            trace = TRACE_HEADER + "\n" + trace[len(TRACE_HEADER):]
        for message in counts.errors:
            self.error("spill %d: %s" % (counts.index, one_line(message)), trace)
            trace = ""

    def close(self):
        for descriptor in self._descriptors:
            os.close(descriptor)
        self._descriptors = []

    def _write(self, level, text):
        if not self._descriptors:
            return
        data = to_bytes(log_lines(level, text))
        for descriptor in self._descriptors:
            _write_all(descriptor, data)


def _write_all(descriptor, data):
    view = memoryview(data)
    while view:
        view = view[os.write(descriptor, view):]
