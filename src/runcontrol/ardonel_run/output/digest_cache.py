"""The lines and digests of files already read, kept in a JSON file with
the size and modification time each was measured at: a file that keeps
both is not read again. A cache that cannot be read is started anew, and
one that cannot be written is left as it was: it only saves time."""
from __future__ import absolute_import

import io
import json
import os

from ardonel_run.compat import to_bytes


def _stamp(path):
    details = os.stat(path)
    # repr: the float's every digit, down to the file system's resolution.
    return [details.st_size, repr(details.st_mtime), details.st_ino]


class DigestCache(object):
    """{absolute path: (lines, size, SHA-256)} for files unchanged since."""

    def __init__(self, path):
        self.path = path
        self._entries = self._read()
        self._changed = False

    def _read(self):
        try:
            with io.open(self.path, "rb") as stream:
                entries = json.loads(stream.read().decode("utf-8"))
        except (IOError, OSError, ValueError):
            return {}
        return entries if isinstance(entries, dict) else {}

    def get(self, path):
        entry = self._entries.get(os.path.abspath(path))
        try:
            if not isinstance(entry, dict) or entry.get("stamp") != _stamp(path):
                return None
        except OSError:
            return None
        measured = entry.get("measured")
        return tuple(measured) if isinstance(measured, list) and len(measured) == 3 else None

    def put(self, path, measured):
        try:
            stamp = _stamp(path)
        except OSError:
            return
        self._entries[os.path.abspath(path)] = {"stamp": stamp, "measured": list(measured)}
        self._changed = True

    def save(self):
        if not self._changed:
            return
        partial = "%s.%d.part" % (self.path, os.getpid())
        try:
            # O_EXCL: a link planted at the name is never followed.
            descriptor = os.open(partial, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
            with io.open(descriptor, "wb") as stream:
                stream.write(to_bytes(json.dumps(self._entries, sort_keys=True) + "\n"))
            os.rename(partial, self.path)
        except (IOError, OSError):
            try:
                os.remove(partial)
            except OSError:
                pass
