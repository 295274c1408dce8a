"""Outputs that would clobber a file the run reads or another of its outputs,
refused before anything is read or written."""
from __future__ import absolute_import

import os

from ardonel_run.compat import text_types
from ardonel_run.run_errors import UsageError


def refuse_clashes(inputs, outputs):
    """inputs and outputs are (role, path) pairs, such as ("input",
    "spills.jsonl") and ("summary", "summary.json"); a path of None or "-"
    is a stream. Raises UsageError, naming both files, for an output that is
    an existing folder, one of the inputs, or an output named before it.
    Devices and pipes (/dev/null, a FIFO) are written in place and clobber
    nothing."""
    inputs = [(role, path) for role, path in inputs if _is_file(path)]
    outputs = [(role, path) for role, path in outputs if _is_file(path)]
    if not outputs:
        return
    # Here, not at the top: every subcommand checks its log, which most runs
    # do not have, and the output module loads the digests and compressors.
    from ardonel_run.output.atomic_output import written_in_place
    # Each path resolved once: a link at a time, it costs a stat call a folder.
    resolved = dict((path, os.path.realpath(path)) for _, path in inputs + outputs)
    for index, (role, path) in enumerate(outputs):
        if os.path.isdir(path):
            raise UsageError("%s %s is a directory" % (role, path))
        if written_in_place(path):
            continue
        for other_role, other in inputs + outputs[:index]:
            if resolved[path] == resolved[other] or _same_file(path, other):
                raise UsageError("%s %s is the same file as the %s %s"
                                 % (role, path, other_role, other))


def _is_file(path):
    # A geometry name that is no string is the digitizer's birth to refuse.
    return isinstance(path, text_types) and path != "-"


def _same_file(path, other):
    try:
        return os.path.samefile(path, other)
    except OSError:
        return False
