"""An output file that appears only when it is complete."""
from __future__ import absolute_import

import os
import tempfile

from ardonel_run.compat import binary_stdout
from ardonel_run.run_errors import UsageError


class AtomicOutput(object):
    """Writes to a temporary file beside path and renames it to path when the
    block ends normally; on an exception (an interrupt too) the temporary
    file is removed, so a file at path is always a complete one. Without a
    path, or with "-", writes to standard output."""

    def __init__(self, path):
        self._path = None if path in (None, "-") else path
        self._temporary = None
        self._stream = None

    def __enter__(self):
        if self._path is None:
            self._stream = binary_stdout()
            return self._stream
        folder, name = os.path.split(os.path.abspath(self._path))
        try:
            descriptor, self._temporary = tempfile.mkstemp(prefix="." + name + ".",
                                                           suffix=".part", dir=folder)
        except (IOError, OSError) as error:
            raise UsageError("cannot write %s: %s" % (self._path, error.strerror))
        self._stream = os.fdopen(descriptor, "wb")
        return self._stream

    def __exit__(self, exception_type, exception, traceback):
        if self._path is None:
            if exception_type is None:
                self._stream.flush()
            return False
        if exception_type is None:
            self._commit()
        else:
            self._abort()
        return False

    def _commit(self):
        try:
            self._stream.flush()
            os.fsync(self._stream.fileno())
            self._stream.close()
            # mkstemp makes the file private; give it a new file's usual mode.
            os.chmod(self._temporary, 0o666 & ~_umask())
            os.rename(self._temporary, self._path)
        except BaseException:
            self._abort()
            raise

    def _abort(self):
        self._stream.close()
        if os.path.exists(self._temporary):
            os.remove(self._temporary)


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask
