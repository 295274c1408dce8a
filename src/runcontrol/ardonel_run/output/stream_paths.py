"""Paths that name a stream of the run rather than a file: /dev/stdout,
/dev/fd/N, /proc/self/fd/N (or another process's descriptor), or a link to
one of them. Such an output is that stream, written where it is: renamed
over, the link would become a file of its own and the stream stay empty;
and /dev/stdin replaced by a file would break every later program."""
from __future__ import absolute_import

import os
import re

STANDARD_STREAMS = {"/dev/stdin": 0, "/dev/stdout": 1, "/dev/stderr": 2}
# A descriptor as /proc lists it, once the folders above it are resolved:
# /proc/self/fd is /proc/PID/fd, and /dev/fd is a link to /proc/self/fd.
# Compiled only for a path under PROCESS_FOLDER.
PROCESS_DESCRIPTOR = r"^/proc/(\d+)(?:/task/\d+)?/fd/(\d+)$"
PROCESS_FOLDER = "/proc/"
# As the kernel bounds a chain of links.
LINKS_FOLLOWED = 40


def stream_path(path):
    """The stream path reaches, link by link, or None when it names no
    stream."""
    current = os.path.abspath(path)
    for _ in range(LINKS_FOLLOWED):
        folder, name = os.path.split(current)
        current = os.path.join(os.path.realpath(folder), name)
        if current in STANDARD_STREAMS or _process_descriptor(current):
            return current
        try:
            target = os.readlink(current)
        except OSError:
            return None
        current = os.path.join(os.path.dirname(current), target)
    return None


def own_descriptor(stream):
    """The number of this process's descriptor that the stream path names,
    or None for another process's."""
    if stream in STANDARD_STREAMS:
        return STANDARD_STREAMS[stream]
    process, descriptor = _process_descriptor(stream).groups()
    return int(descriptor) if int(process) == os.getpid() else None


def _process_descriptor(path):
    """The match of PROCESS_DESCRIPTOR in path, or None."""
    if not path.startswith(PROCESS_FOLDER):
        return None
    return re.match(PROCESS_DESCRIPTOR, path)
