"""The job scripts of a run folder: one for every task of the shards' job
array and one for the merge. Each runs the interpreter and the run control
from the tree that submitted them, never the launcher, so no task builds;
and each execs it, so a cancel or a time limit signals the run control
itself, which removes its .part files."""
from __future__ import absolute_import

import io
import os
import stat
import sys

from ardonel_run.compat import to_bytes
from ardonel_run.output.atomic_output import taken_over
from ardonel_run.run_errors import UsageError

try:
    from shlex import quote
except ImportError:  # Python 2.7
    from pipes import quote

# Beside the scripts: the digest of each shard's part of the input's lines.
PARTS_NAME = "input.parts"
# The unpacked interpreter's libraries, when the launcher set them.
CARRIED_ENVIRONMENT = ("LD_LIBRARY_PATH",)


def command_text(words):
    return " ".join(quote(word) for word in words)


def module_search_path():
    """The folders of the built module and of the run control package, as
    this process found them; UsageError when the module is not built for
    this interpreter, since the tasks never build it."""
    import ardonel_run
    try:
        import _Ardonel
    except ImportError as error:
        raise UsageError("the digitizer module is not built for this interpreter (%s): "
                         "submit through ./ardonel, which builds it first" % error)
    return [os.path.dirname(os.path.abspath(_Ardonel.__file__)),
            os.path.dirname(os.path.dirname(os.path.abspath(ardonel_run.__file__)))]


class JobScripts(object):
    """Writes shard.sh and merge.sh into the run folder of a BatchRun."""

    def __init__(self, run, search_path):
        self._run = run
        self._search_path = search_path

    def write_input_parts(self, parts):
        """input.parts: line K the SHA-256 of shard K's part of the input's
        lines, which the task of shard K checks instead of hashing the
        whole input."""
        _write_file(self._run.script(PARTS_NAME), "".join(part + "\n" for part in parts),
                    "the shards' input digests")

    def write(self):
        _write_executable(self._run.script("shard.sh"), self.shard_text())
        _write_executable(self._run.script("merge.sh"), self.merge_text())
        _write_executable(self._run.script("watch.sh"), self.watch_text())

    def shard_text(self):
        run = self._run
        output = (quote(os.path.join(run.folder, "shard.")) + '"$padded"' + quote(".jsonl"))
        digitize = (self._run_control("digitize") + " " + command_text(run.record["digitize"]) +
                    ' --shard "$shard"/%d --jobs 0 --recorded-errors-ok -o %s'
                    % (run.shard_count, output) + ' ${digest[@]+"${digest[@]}"}')
        return "\n".join([
            "#!/bin/bash",
            "# One shard of the run in this folder: the task's index in the job array plus",
            "# the array's first shard, given as the argument, is the shard's index K of %d;"
            % run.shard_count,
            "# its output and manifest are shard.K.jsonl here.",
            "set -eu",
            'task=${SLURM_ARRAY_TASK_ID:?this script runs as a task of a job array}',
            'shard=$((${1:-0} + task))',
            "printf -v padded '%%0%dd' \"$shard\"" % run.shard_digits,
        ] + self._input_digest_lines() + self._exports() + [
            "# exec: a cancel or a time limit signals the run control, which removes its",
            "# .part files; recorded spill errors end the task well, so the merge runs.",
            "exec " + digitize, ""])

    def _input_digest_lines(self):
        """The shard's --input-digest, from line K + 1 of input.parts where
        the submit wrote it: the task then hashes its part of the input."""
        whole = self._run.identity["input"]
        lines = ["digest=()"]
        if whole is None:
            return lines
        parts = quote(self._run.script(PARTS_NAME))
        return lines + [
            "# The input as the submit hashed it, and this shard's part of its lines.",
            'if part=$(sed -n "$((shard + 1))p" %s 2>/dev/null) && [ -n "$part" ]; then'
            % parts,
            '  digest=(--input-digest "%d:%s:$part")' % (whole["size"], whole["sha256"]),
            "fi"]

    def merge_text(self):
        run = self._run
        merge = (self._run_control("merge") + " " + command_text(run.shard_outputs()) +
                 " -o " + quote(run.output))
        return "\n".join([
            "#!/bin/bash",
            "# The merge of the %d shards of the run in this folder into its output."
            % run.shard_count,
            "set -eu",
        ] + self._exports() + ["exec " + merge, ""])

    def watch_text(self):
        run = self._run
        resume = (self._run_control("submit") + " --resume " + quote(run.folder) +
                  " --retrying --quiet")
        return "\n".join([
            "#!/bin/bash",
            "# Once every task of the latest shards' array has ended: the shards that failed",
            "# are submitted again while they have tries left (--retries %d)." % run.retries,
            "set -eu",
        ] + self._exports() + ["exec " + resume, ""])

    def _run_control(self, subcommand):
        return command_text([sys.executable, "-m", "ardonel_run", subcommand])

    def _exports(self):
        lines = ["export PYTHONPATH=%s" % quote(os.pathsep.join(self._search_path))]
        for name in CARRIED_ENVIRONMENT:
            value = os.environ.get(name)
            if value:
                lines.append("export %s=%s" % (name, quote(value)))
        return lines


def _write_executable(path, text):
    _write_file(path, text, "the job script", stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


def _write_file(path, text, what, executable=0):
    descriptor = taken_over(path, "%s %s" % (what, path))
    try:
        with io.open(descriptor, "wb") as stream:
            os.ftruncate(descriptor, 0)
            stream.write(to_bytes(text))
            if executable:
                os.fchmod(descriptor, os.fstat(descriptor).st_mode | executable)
    except (IOError, OSError) as error:
        raise UsageError("cannot write %s %s: %s" % (what, path, error.strerror))
