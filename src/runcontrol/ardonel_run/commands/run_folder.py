"""The run's own folder in the temporary folder, and what a killed run would
leave behind."""
from __future__ import absolute_import

import binascii
import errno
import io
import os
import sys

from ardonel_run.run_errors import RunFailure

FOLDER_PREFIX = "ardonel-run-"
# The names tried in a folder before it is given up.
NAMES_TRIED = 100
# The folders tried after TMPDIR, in the tempfile module's order; the
# working folder comes last.
FALLBACK_VARIABLES = ("TEMP", "TMP")
FALLBACK_FOLDERS = ("/tmp", "/var/tmp", "/usr/tmp")
# How the tempfile module opens the file that shows a folder can be written.
PROBE_FLAGS = os.O_RDWR | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0)


def temporary_folder():
    """TMPDIR when set: the folder a user or a batch system chose, and not
    another one when it is full or cannot be written, as the tempfile
    module's fallback would take. Without it, the folder that the tempfile
    module's gettempdir() gives: its own choice where it is loaded (it may
    have chosen, or been told, before), else chosen as it chooses, without
    loading it (it loads shutil, and the compressors with it)."""
    if os.environ.get("TMPDIR"):
        return os.environ["TMPDIR"]
    if "tempfile" in sys.modules:
        return sys.modules["tempfile"].gettempdir()
    return _fallback_folder()


def _fallback_folder():
    """The first folder of TEMP, TMP, the system's temporary folders and the
    working folder in which a new file can be written."""
    candidates = [os.environ[name] for name in FALLBACK_VARIABLES if os.environ.get(name)]
    candidates += FALLBACK_FOLDERS
    try:
        candidates.append(os.getcwd())
    except OSError:
        candidates.append(os.curdir)
    for folder in candidates:
        if folder != os.curdir:
            folder = os.path.abspath(folder)
        if _can_write_in(folder):
            return folder
    raise IOError(errno.ENOENT, "No usable temporary directory found in %s" % candidates)


def _can_write_in(folder):
    for _ in range(NAMES_TRIED):
        path = os.path.join(folder, _random_name())
        try:
            descriptor = os.open(path, PROBE_FLAGS, 0o600)
            try:
                try:
                    os.write(descriptor, b"blat")
                finally:
                    os.close(descriptor)
            finally:
                os.unlink(path)
            return True
        except OSError as error:
            if error.errno != errno.EEXIST:
                return False
    return False


def _random_name():
    return binascii.hexlify(os.urandom(4)).decode("ascii")


def _made_folder(parent):
    """A new folder of the run's, readable by its user only, in parent."""
    for _ in range(NAMES_TRIED):
        path = os.path.join(parent, FOLDER_PREFIX + _random_name())
        try:
            os.mkdir(path, 0o700)
        except OSError as error:
            if error.errno == errno.EEXIST:
                continue
            raise
        return path
    raise OSError(errno.EEXIST, "No usable temporary directory name found")


def removed_tree(path):
    """Removes path and all it holds, as far as it can: the run's folder,
    which holds files and folders of them, and no one else writes."""
    try:
        names = os.listdir(path)
    except OSError:
        names = []
    for name in names:
        inner = os.path.join(path, name)
        if os.path.isdir(inner) and not os.path.islink(inner):
            removed_tree(inner)
        else:
            _removed_quietly(inner)
    try:
        os.rmdir(path)
    except OSError:
        pass


def _removed_quietly(path):
    try:
        os.remove(path)
    except OSError:
        pass


class RunFolder(object):
    """A private folder under the temporary folder for the files of one run
    (the geometry copy, the workers' spool files), removed when the run
    ends however it ends, short of a kill; then the workers remove it."""

    def __init__(self):
        self.path = None

    def __enter__(self):
        parent = temporary_folder()
        try:
            self.path = _made_folder(parent)
        except (IOError, OSError) as error:
            raise RunFailure("cannot make the run's folder in %s: %s" % (parent, error.strerror))
        return self

    def __exit__(self, exception_type, exception, traceback):
        self.remove()
        return False

    def remove(self):
        removed_tree(self.path)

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
        removed_tree(self._folder)
