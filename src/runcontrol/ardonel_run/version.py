"""What ./ardonel --version prints and a run's manifest records: the
release, the commit of the checkout it runs from, and the interpreter."""
from __future__ import absolute_import

import os
import sys
import time

from ardonel_run.commit_cache import SETTLED_SECONDS, CommitCache, default_cache_path

CHECKOUT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                         os.pardir, os.pardir))
# The short commit, and how the tracked files differ from it.
GIT_QUERIES = (["rev-parse", "--short", "HEAD"],
               ["diff", "HEAD", "--binary", "--no-color", "--no-ext-diff"])
# The tracked files, whose state a kept text depends on.
LISTING_QUERY = ["ls-files", "-z", "--stage"]
# The hex digits of the changes' SHA-256 that name them.
CHANGES_DIGEST_DIGITS = 12


class CheckoutCommit(object):
    """The short commit of the git checkout at checkout, with
    "+changes.<digest>" when its tracked files differ from it (the first hex
    digits of the SHA-256 of the diff, so that two different local changes
    are two versions); None outside a checkout or without git. A text that
    git gave for the checkout in the state it is in now comes from the
    cache at cache_path (see CommitCache; by default, for the run control's
    own checkout, beside the modules it runs) without starting git. Else
    the git commands start at once, side by side, and the run goes on
    meanwhile: it waits for them only when it asks for the text. As a
    context manager it waits for them however the block ends, so that no
    git is left behind the run."""

    def __init__(self, checkout=CHECKOUT, cache_path=None, settled_seconds=SETTLED_SECONDS):
        self._commands = None
        self._text = None
        if not os.path.exists(os.path.join(checkout, ".git")):
            return
        if cache_path is None and checkout == CHECKOUT:
            cache_path = default_cache_path()
        self._cache = CommitCache(checkout, cache_path, settled_seconds)
        self._text = self._cache.cached_text()
        if self._text is None:
            self._started_at = time.time()
            listing = [LISTING_QUERY] if self._cache.usable() else []
            self._commands = _started_git(checkout, list(GIT_QUERIES) + listing)

    def __enter__(self):
        return self

    def __exit__(self, exception_type, exception, traceback):
        self.text()
        return False

    def text(self):
        if self._commands is not None:
            commands, self._commands = self._commands, None
            printed = [_output(command) for command in commands]
            self._text = _commit_text(*printed[:len(GIT_QUERIES)])
            if len(printed) > len(GIT_QUERIES):
                self._cache.keep(self._text, printed[-1], self._started_at)
        return self._text


def _started_git(checkout, queries):
    """The running commands of queries; None when git cannot be started."""
    import subprocess
    started = []
    with open(os.devnull, "r+b") as null:
        try:
            for arguments in queries:
                started.append(subprocess.Popen(["git", "-C", checkout] + arguments,
                                                stdin=null, stdout=subprocess.PIPE,
                                                stderr=null, close_fds=True))
        except OSError:
            for command in started:
                command.communicate()
            return None
    return started


def _output(command):
    """What command printed, once it has ended; None when it failed."""
    printed = command.communicate()[0]
    return printed if command.returncode == 0 else None


def _commit_text(commit, changes):
    if commit is None or changes is None:
        return None
    import hashlib
    text = commit.decode("ascii").strip()
    if changes.strip():
        text += "+changes.%s" % hashlib.sha256(changes).hexdigest()[:CHANGES_DIGEST_DIGITS]
    return text


def checkout_commit(checkout=CHECKOUT):
    """The short commit of the checkout, asked for and waited for now."""
    return CheckoutCommit(checkout).text()


def program_version(commit=None):
    """The release and, run from a checkout, its commit (a CheckoutCommit
    started earlier, else asked for now): what a run's manifest records."""
    from nebu import __version__
    text = commit.text() if commit is not None else checkout_commit()
    return __version__ + (" (git %s)" % text if text else "")


def interpreter():
    return "%s %s" % _interpreter_names()


def version_text():
    return "ardonel %s, Python %s" % (program_version(), _interpreter_names()[1])


def _interpreter_names():
    """The implementation and the version of the interpreter, as platform
    names them; a CPython of a final release, whose sys.version starts
    with that version, without loading platform."""
    plain = "%d.%d.%d" % tuple(sys.version_info[:3])
    implementation = getattr(sys, "implementation", None)
    if implementation is not None and implementation.name == "cpython" and \
            sys.version.split(" ", 1)[0] == plain:
        return "CPython", plain
    import platform
    return platform.python_implementation(), platform.python_version()
