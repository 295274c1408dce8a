"""The run's own folder in the temporary folder, and what a killed run would
leave behind."""
from __future__ import absolute_import

import io
import os
import shutil
import tempfile

from ardonel_run.run_errors import RunFailure


def temporary_folder():
    """TMPDIR when set: the folder a user or a batch system chose, and not
    another one when it is full or cannot be written, as the tempfile
    module's fallback would take."""
    return os.environ.get("TMPDIR") or tempfile.gettempdir()


class RunFolder(object):
    """A private folder under the temporary folder for the files of one run
    (the geometry copy, the workers' spool files), removed when the run
    ends however it ends, short of a kill; then the workers remove it."""

    def __init__(self):
        self.path = None

    def __enter__(self):
        parent = temporary_folder()
        try:
            self.path = tempfile.mkdtemp(prefix="ardonel-run-", dir=parent)
        except (IOError, OSError) as error:
            raise RunFailure("cannot make the run's folder in %s: %s" % (parent, error.strerror))
        return self

    def __exit__(self, exception_type, exception, traceback):
        self.remove()
        return False

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)

    def write(self, name, data):
        """The path of a new file name in the folder holding data."""
        path = os.path.join(self.path, name)
        try:
            with io.open(path, "wb") as stream:
                stream.write(data)
        except (IOError, OSError) as error:
            raise RunFailure("cannot write %s: %s" % (path, error.strerror))
        return path

    def make_folder(self, name):
        path = os.path.join(self.path, name)
        try:
            os.mkdir(path)
        except OSError as error:
            raise RunFailure("cannot make %s: %s" % (path, error.strerror))
        return path


class RunLeftovers(object):
    """The .part files of a run's outputs and its folder: what is left if
    the run's process is killed. A worker that outlives it removes them. It
    holds the .part files open and locked, inherited from its parent, so no
    other run can have taken them over; a .part file is removed only while
    its path still names the file the worker holds."""

    def __init__(self, parts, folder):
        self._parts = parts
        self._folder = folder

    def remove(self):
        # Loaded already by the digitize that made these parts; a check,
        # which makes a folder and no parts, does without it.
        from ardonel_run.output.atomic_output import same_file
        for path, descriptor in self._parts:
            if same_file(descriptor, path):
                try:
                    os.remove(path)
                except OSError:
                    pass
        shutil.rmtree(self._folder, ignore_errors=True)
