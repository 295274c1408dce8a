"""Slurm's client commands as the submit, status and resume of a run use
them: sbatch for the shards' job array and the merge, squeue and sacct for
what became of them, scancel for a merge that a resume replaces."""
from __future__ import absolute_import

import collections
import os
import subprocess

from ardonel_run.run_errors import RunFailure, UsageError

# Task states in which the scheduler still holds the task: it will run, or runs.
PENDING_STATES = frozenset(["PENDING", "REQUEUED", "REQUEUE_HOLD", "REQUEUE_FED",
                            "RESV_DEL_HOLD", "SUSPENDED", "STOPPED", "SPECIAL_EXIT"])
RUNNING_STATES = frozenset(["RUNNING", "CONFIGURING", "COMPLETING", "RESIZING", "SIGNALING",
                            "STAGE_OUT"])
COMPLETED_STATE = "COMPLETED"
MERGE_CPUS_AT_LEAST = 2
FAILED_STATE = "FAILED"


def index_ranges(indices):
    """Sorted indices as Slurm's array list: [0, 1, 2, 5] gives "0-2,5"."""
    pieces, indices = [], sorted(indices)
    start = previous = indices[0]
    for index in indices[1:] + [None]:
        if index is not None and index == previous + 1:
            previous = index
            continue
        pieces.append(str(start) if start == previous else "%d-%d" % (start, previous))
        start = previous = index
    return ",".join(pieces)


def array_groups(shards, limit):
    """The job arrays that hold shards, as [(offset, shards)], shard K being
    task K - offset of its array. Task ids lie below limit, Slurm's
    MaxArraySize (None: unknown, taken as no limit): shards that fit are one
    array from 0; more are cut at multiples of the largest power of ten
    within limit, so that a task id's digits end its shard's index."""
    shards = sorted(shards)
    if limit is None or shards[-1] < limit:
        return [(0, shards)]
    width = array_width(limit)
    groups = collections.OrderedDict()
    for shard in shards:
        groups.setdefault(shard - shard % width, []).append(shard)
    return list(groups.items())


def array_width(limit):
    """The largest power of ten at most limit (1 or more)."""
    return 10 ** (len(str(limit)) - 1)


def shard_log_pattern(log_folder, shard_digits, offset, width):
    """sbatch's --output for an array of shards from offset, its task ids
    below width, a power of ten that divides offset: shard.K.log for shard
    K, its index zero-padded to shard_digits, written by Slurm itself, so
    that its own last words (a time limit, a lost node) land there too."""
    prefix = os.path.join(log_folder, "shard.")
    task_digits = shard_digits
    if offset:
        task_digits = len(str(width)) - 1
        prefix += "%0*d" % (shard_digits - task_digits, offset // width)
    return file_pattern(prefix) + ("%%%da" % task_digits if task_digits else "") + ".log"


def file_pattern(path):
    """path as sbatch's --output takes it: its own % signs kept."""
    return path.replace("%", "%%")


def job_id(parsable):
    """The job id in sbatch --parsable's answer, JOB or JOB;CLUSTER."""
    return parsable.strip().split(";")[0]


class SlurmScheduler(object):
    """Runs Slurm's commands; options is a dict with cpus_per_task, partition,
    time, account (each None to leave it to the site) and sbatch_options, a
    list of further options for sbatch."""

    def __init__(self, options):
        self._options = options

    @staticmethod
    def check_answers():
        """Refuses, with sinfo's own last word, a Slurm whose controller
        cannot be reached: nothing could be submitted to it."""
        status, _, errors = _run_command(["sinfo", "--noheader", "--format=%P"])
        if status != 0:
            raise UsageError("Slurm does not answer: %s; nothing was submitted or written"
                             % _last_line(errors, status))

    @staticmethod
    def max_array_size():
        """Slurm's MaxArraySize: a job array's task ids lie below it; None
        when scontrol does not tell."""
        try:
            status, output, _ = _run_command(["scontrol", "show", "config"])
        except UsageError:
            return None
        if status != 0:
            return None
        for line in output.splitlines():
            name, _, value = line.partition("=")
            if name.strip() == "MaxArraySize" and value.strip().isdigit():
                return int(value.strip())
        return None

    def submit_array(self, script, shards, offset, log, folder, name):
        """Submits script, given offset, as a job array whose task K - offset
        is shard K; log is the tasks' --output. Returns the array's job id."""
        # A task lost with its node is run again by Slurm itself, whatever
        # the site's default.
        words = ["--job-name=" + name,
                 "--array=" + index_ranges([shard - offset for shard in shards]),
                 "--cpus-per-task=%d" % self._options["cpus_per_task"], "--output=" + log,
                 "--requeue"]
        return self._submit(words, script, folder, "the shards' job array", [str(offset)])

    def submit_merge(self, script, dependencies, log_folder, folder, name):
        """Submits the merge, to start once every job or task of dependencies
        has ended well, and never when one of them has not. It asks for the
        tasks' CPUs, two at least where a node of the partition has two (a
        request no node meets would wait for ever): the output's digest is
        taken on a core of its own while the kernel copies, and the shards
        are checked on as many cores as it has."""
        cpus = self._options["cpus_per_task"]
        if cpus < MERGE_CPUS_AT_LEAST <= (self.most_node_cpus() or 0):
            cpus = MERGE_CPUS_AT_LEAST
        words = ["--job-name=" + name, "--cpus-per-task=%d" % cpus,
                 "--output=" + file_pattern(os.path.join(log_folder, "merge.log"))]
        if dependencies:
            words += ["--dependency=afterok:" + ":".join(dependencies),
                      "--kill-on-invalid-dep=yes"]
        return self._submit(words, script, folder, "the merge job")

    def most_node_cpus(self):
        """The most CPUs of a node of the run's partition (the default one
        when none is given), as sinfo tells them; None when it does not."""
        command = ["sinfo", "--noheader", "--format=%c"]
        if self._options.get("partition"):
            command.append("--partition=" + self._options["partition"])
        try:
            status, output, _ = _run_command(command)
        except UsageError:
            return None
        # A partition of unlike nodes shows its fewest CPUs with a "+".
        counts = [int(word.rstrip("+")) for word in output.split()
                  if word.rstrip("+").isdigit()]
        return max(counts) if status == 0 and counts else None

    def submit_watch(self, script, arrays, log_folder, folder, name):
        """Submits the job that retries the failed shards of arrays, to
        start once all their tasks have ended, however they ended."""
        words = ["--job-name=" + name, "--cpus-per-task=1",
                 "--output=" + file_pattern(os.path.join(log_folder, "watch.log")),
                 "--dependency=afterany:" + ":".join(arrays)]
        return self._submit(words, script, folder, "the retrying job")

    def _submit(self, words, script, folder, what, arguments=()):
        command = (["sbatch", "--parsable", "--open-mode=append",
                    "--chdir=" + folder] + words + self._site_options() + [script] +
                   list(arguments))
        status, output, errors = _run_command(command)
        if status != 0 or not job_id(output):
            raise RunFailure("sbatch refused %s: %s" % (what, _last_line(errors, status)))
        return job_id(output)

    def _site_options(self):
        words = []
        for name in ("partition", "time", "account"):
            if self._options.get(name):
                words.append("--%s=%s" % (name, self._options[name]))
        return words + list(self._options.get("sbatch_options") or [])

    def states(self, job_ids):
        """{job or ARRAY_TASK id: state} for what Slurm still knows of
        job_ids: from sacct where accounting is kept, then from squeue,
        whose view is the newer. Empty when neither answers."""
        if not job_ids:
            return {}
        states = {}
        states.update(self._query(["sacct", "--noheader", "--parsable2", "--allocations",
                                   "--jobs=" + ",".join(job_ids), "--format=JobID,State"]))
        # One job at a time: squeue answers nothing at all when one of the
        # jobs asked for is one it has forgotten.
        for job in job_ids:
            states.update(self._query(["squeue", "--noheader", "--array", "--states=all",
                                       "--jobs=" + job, "--format=%i|%T"]))
        return states

    def _query(self, command):
        try:
            status, output, _ = _run_command(command)
        except UsageError:
            return {}
        if status != 0:
            return {}
        return dict(_state_line(line) for line in output.splitlines() if "|" in line)

    def newest_job_named(self, name):
        """The id of the newest job (or job array) of that name that Slurm
        still knows of, from squeue and from sacct; None when none."""
        found = set()
        for command in (["squeue", "--noheader", "--states=all", "--name=" + name,
                         "--format=%i|%j"],
                        ["sacct", "--noheader", "--parsable2", "--allocations",
                         "--name=" + name, "--format=JobID,JobName"]):
            for job, named in self._query(command).items():
                if named == name:
                    found.add(job.split("_")[0])
        numbers = [int(job) for job in found if job.isdigit()]
        return str(max(numbers)) if numbers else None

    def cancel(self, job):
        _run_command(["scancel", job])


def _state_line(line):
    # sacct says "CANCELLED by 0"; only the state's first word counts.
    job, state = line.split("|")[:2]
    return job.strip(), (state.split() or ["UNKNOWN"])[0].rstrip("+")


def _last_line(errors, status):
    lines = [line for line in errors.splitlines() if line.strip()]
    return lines[-1].strip() if lines else "exit status %d" % status


def _run_command(command):
    """(exit status, standard output, standard error) of command, as text;
    UsageError when the command is not installed."""
    try:
        with open(os.devnull, "rb") as no_input:
            process = subprocess.Popen(command, stdin=no_input, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE)
    except OSError as error:
        raise UsageError("cannot run %s: %s; a run on Slurm needs its client commands "
                         "(Debian's slurm-client) on this machine" % (command[0], error.strerror))
    output, errors = process.communicate()
    return (process.returncode, output.decode("utf-8", "replace"),
            errors.decode("utf-8", "replace"))
