"""An output checked against its manifest: its size first, then its lines
(decompressed, as the manifest counts them) and the SHA-256 of its bytes
(compressed, as the manifest records them), both from one read."""
from __future__ import absolute_import

import os

from ardonel_run.input.compressed_files import open_spill_file
from ardonel_run.input.input_digest import InputDigest
from ardonel_run.run_errors import RunFailure, UsageError

READ_BYTES = 1 << 20


def measured(path):
    """(lines, size, SHA-256) of the output at path, read once."""
    digest = InputDigest(os.path.abspath(path))
    stream, _ = open_spill_file(path, "output", digest)
    lines = 0
    try:
        for block in iter(lambda: stream.read(READ_BYTES), b""):
            lines += block.count(b"\n")
    finally:
        digest.finish(read_to_end=True)
        stream.close()
    return lines, digest.size, digest.sha256


def _reason(error):
    return getattr(error, "strerror", None) or str(error)


class OutputVerification(object):
    """Checks outputs against the "output" member of their manifests; a
    DigestCache, when given, spares the read of a file whose size and
    modification time are those it was measured at."""

    def __init__(self, cache=None):
        self._cache = cache

    def difference(self, path, recorded):
        """What differs between the file at path and recorded (a manifest's
        "output" member), in a few words; None when nothing does."""
        try:
            size = os.path.getsize(path)
        except OSError as error:
            return "it cannot be read: %s" % error.strerror
        if size != recorded["size"]:
            return "it holds %d bytes, its manifest says %d" % (size, recorded["size"])
        try:
            lines, _, sha256 = self._measured(path)
        except (IOError, OSError, RunFailure, UsageError) as error:
            return "it cannot be read: %s" % _reason(error)
        if lines != recorded["lines"]:
            return "it holds %d lines, its manifest says %d" % (lines, recorded["lines"])
        if sha256 != recorded["sha256"]:
            return ("its SHA-256 is %s, its manifest says %s: it was changed after its run"
                    % (sha256[:12], recorded["sha256"][:12]))
        return None

    def _measured(self, path):
        if self._cache is None:
            return measured(path)
        found = self._cache.get(path)
        if found is None:
            found = measured(path)
            self._cache.put(path, found)
        return found
