"""The checkout's commit text as git gave it last, kept with the state of
everything git read to give it, so that a run whose checkout is in the same
state takes the text from a file instead of starting git.

The state is read with stat calls alone: the HEAD file and the refs and
packs it may lead to, the index, git's configuration files, every tracked
file of the working tree and the .gitattributes of their folders. A file
written while git ran, or less than settled_seconds before it started,
could hold other bytes than git read under the same stat; a state with
one is not kept, and the next run asks git again. Where git may read other
folders than the checkout's own (a variable such as GIT_DIR in the
environment, a submodule), nothing is kept."""
from __future__ import absolute_import

import json
import os
import sys

# A file's times can lag the clock by a tick of the kernel's, and far
# more on a network file system.
SETTLED_SECONDS = 2.0
# The mode that git's index gives a submodule, whose state its own
# checkout holds.
SUBMODULE_MODE = "160000"
# The variables of git's that say nothing of which files it reads or how
# it compares them: those of the network, the author, the terminal and
# tracing. Any other in the environment leaves nothing kept.
UNRELATED_GIT_VARIABLES = ("GIT_SSL_", "GIT_HTTP_", "GIT_CURL_", "GIT_PROXY_", "GIT_SSH",
                           "GIT_ASKPASS", "GIT_TERMINAL_PROMPT", "GIT_EDITOR", "GIT_PAGER",
                           "GIT_AUTHOR_", "GIT_COMMITTER_", "GIT_TRACE")
FORMAT = 4
# Between the paths of the cache, and between their stats: no name holds it.
SEPARATOR = "\0"
# The stat of a file that is not there.
MISSING = "-"
# Python 2.7 has the times as floats only.
NANOSECOND_TIMES = sys.version_info[0] >= 3


def default_cache_path():
    """Where the run control keeps the text of its own checkout: in the
    build tree of the nebu package it imports, which git ignores and which
    holds one interpreter's modules (each reads times at its own
    precision); None without one."""
    for entry in sys.path:
        if os.path.isfile(os.path.join(entry or os.curdir, "nebu", "__init__.py")):
            return os.path.join(entry or os.curdir, ".checkout-commit.json")
    return None


class CommitCache(object):

    def __init__(self, checkout, path, settled_seconds=SETTLED_SECONDS):
        self._checkout = checkout
        self._path = path
        self._settled_seconds = settled_seconds
        self._folders = _git_folders(checkout) if path is not None else None

    def usable(self):
        return self._folders is not None and not any(
            name.startswith("GIT_") and not name.startswith(UNRELATED_GIT_VARIABLES)
            for name in os.environ)

    def cached_text(self):
        """The kept text when the checkout is in the state it was kept
        with, else None."""
        if not self.usable():
            return None
        try:
            with open(self._path) as stream:
                kept = json.load(stream)
            # A file of another format, or cut short, is a miss.
            if (kept["format"] != FORMAT or
                    self._state(kept["paths"].split(SEPARATOR)) != kept["state"]):
                return None
            return kept["text"]
        except (IOError, OSError, ValueError, KeyError, TypeError, AttributeError):
            return None

    def keep(self, text, listing, started_at):
        """Keeps text, which git gave from a run started at started_at
        (time.time()), with listing, the output of git ls-files -z --stage;
        unless the state is unsettled or holds a submodule."""
        if not self.usable() or text is None or listing is None:
            return
        entries = [entry for entry in listing.decode("utf-8", "surrogateescape"
                                                     if sys.version_info[0] >= 3 else
                                                     "replace").split("\0") if entry]
        if any(entry.split(" ", 1)[0] == SUBMODULE_MODE for entry in entries):
            return
        paths = self._paths(text, sorted(set(entry.split("\t", 1)[1] for entry in entries)))
        state = self._state(paths)
        if _newest_time(state) >= started_at - self._settled_seconds:
            return
        self._write({"format": FORMAT, "text": text, "paths": SEPARATOR.join(paths),
                     "state": state})

    def _write(self, kept):
        part = "%s.%d.part" % (self._path, os.getpid())
        try:
            with open(part, "w") as stream:
                json.dump(kept, stream)
            os.rename(part, self._path)
        except (IOError, OSError):
            if os.path.exists(part):
                os.remove(part)

    def _paths(self, text, tracked):
        """Every file the text depends on but HEAD, which the state holds
        whole; the HEAD, the environment and the index, which the state
        holds too, say which."""
        git_folder, common_folder = self._folders
        head = _read(os.path.join(git_folder, "HEAD"))
        commit = text.split("+", 1)[0]
        paths = [os.path.join(self._checkout, ".git"), os.path.join(git_folder, "commondir"),
                 os.path.join(git_folder, "index"), os.path.join(common_folder, "packed-refs"),
                 # The packs set how many digits name a commit; a new
                 # object of the commit's first two digits may make them
                 # ambiguous.
                 os.path.join(common_folder, "objects", "pack"),
                 os.path.join(common_folder, "objects", "info"),
                 os.path.join(common_folder, "objects", commit[:2])]
        if head is not None and head.startswith("ref: "):
            reference = head[len("ref: "):].strip()
            paths += [os.path.join(git_folder, reference), os.path.join(common_folder, reference)]
        paths += _configuration_files(git_folder, common_folder)
        return paths + [os.path.join(self._checkout, name)
                        for name in _attribute_files(tracked) + tracked]

    def _state(self, paths):
        """The HEAD file's text, the environment that names git's files,
        and the stats of paths in one text (one text reads from the cache
        and compares far faster than a list of them)."""
        environment = sorted([name, value] for name, value in os.environ.items()
                             if name.startswith("GIT_") or name in ("HOME", "XDG_CONFIG_HOME"))
        return [_read(os.path.join(self._folders[0], "HEAD")), environment,
                SEPARATOR.join([_stat(path) for path in paths])]


def _git_folders(checkout):
    """(the checkout's git folder, the folder it shares with the checkout's
    other worktrees), or None where .git is neither a folder nor a file
    naming one."""
    dot_git = os.path.join(checkout, ".git")
    if os.path.isdir(dot_git):
        git_folder = dot_git
    else:
        named = _read(dot_git)
        if named is None or not named.startswith("gitdir: "):
            return None
        git_folder = os.path.join(checkout, named[len("gitdir: "):].strip())
    common = _read(os.path.join(git_folder, "commondir"))
    common_folder = os.path.join(git_folder, common.strip()) if common else git_folder
    return os.path.normpath(git_folder), os.path.normpath(common_folder)


def _attribute_files(tracked):
    """The .gitattributes of each folder that holds tracked files: one new
    there, tracked or not, changes how git compares them."""
    folders = set([""])
    for name in tracked:
        name = os.path.dirname(name)
        while name not in folders:
            folders.add(name)
            name = os.path.dirname(name)
    return [os.path.join(folder, ".gitattributes") for folder in sorted(folders)]


def _configuration_files(git_folder, common_folder):
    home = os.path.expanduser("~")
    configuration_home = os.environ.get("XDG_CONFIG_HOME") or os.path.join(home, ".config")
    return [os.path.join(common_folder, "config"), os.path.join(git_folder, "config.worktree"),
            os.path.join(common_folder, "info", "attributes"),
            os.path.join(home, ".gitconfig"), os.path.join(configuration_home, "git", "config"),
            os.path.join(configuration_home, "git", "attributes"), "/etc/gitconfig",
            "/etc/gitattributes"]


def _read(path):
    try:
        with open(path) as stream:
            return stream.read()
    except (IOError, OSError):
        return None


def _stat(path):
    """What a stat call gives of path, as one text: its mode, inode,
    device, size, and times of change of its bytes and of its entry in
    nanoseconds; MISSING for a file that is not there."""
    try:
        found = os.lstat(path)
    except OSError:
        return MISSING
    if NANOSECOND_TIMES:
        times = found.st_mtime_ns, found.st_ctime_ns
    else:
        times = int(found.st_mtime * 1e9), int(found.st_ctime * 1e9)
    return "%d %d %d %d %d %d" % ((found.st_mode, found.st_ino, found.st_dev, found.st_size)
                                  + times)


def _newest_time(state):
    """The newest change of a file of state, in seconds since the epoch."""
    times = [int(time) for stat in state[2].split(SEPARATOR) if stat != MISSING
             for time in stat.split()[4:]]
    return max(times) / 1e9 if times else 0.
