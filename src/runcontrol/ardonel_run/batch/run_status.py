"""What became of each shard of a submitted run and of its merge: from the
files in the run folder first (an output is done only when its manifest
vouches for it), then from the scheduler."""
from __future__ import absolute_import

import os

from ardonel_run.batch.batch_run import manifest_path
from ardonel_run.batch.slurm_scheduler import COMPLETED_STATE, PENDING_STATES, RUNNING_STATES
from ardonel_run.input.compressed_files import open_spill_file
from ardonel_run.input.json_members import OPTIONAL, Record, check_members, integer
from ardonel_run.input.strict_json import read_json_object
from ardonel_run.run_errors import RunFailure, UsageError

DONE = "done"
RUNNING = "running"
PENDING = "pending"
FAILED = "failed"
MISSING = "missing"
STATES = (DONE, RUNNING, PENDING, FAILED, MISSING)
# Exit statuses of ./ardonel status.
COMPLETE = 0
IN_PROGRESS = 4
NEEDS_RESUME = 5
# Digitize's exit statuses that leave a complete output.
FINISHED_EXIT_STATUSES = (0, 3)
READ_BYTES = 1 << 20
# What status reads of a manifest.
VOUCHING = Record([("output", Record([("lines", integer(0)), ("size", integer(0), OPTIONAL)])),
                   ("exit_status", integer(0, 255), OPTIONAL)])


def count_lines(path):
    """The lines of the output at path, decompressed: a compressed output's
    manifest counts the lines written, not the line breaks of its bytes."""
    stream, _ = open_spill_file(path, "output")
    count = 0
    with stream:
        for block in iter(lambda: stream.read(READ_BYTES), b""):
            count += block.count(b"\n")
    return count


def read_manifest(path):
    """The manifest's object; None when there is no file; UsageError when
    it cannot be read or is not a manifest, naming the member."""
    if not os.path.lexists(path):
        return None
    manifest = read_json_object(path, "manifest")
    check_members(manifest, VOUCHING, "manifest", path)
    return manifest


def output_check(output):
    """(whether anything of the output is there, what is wrong with it or
    None when its manifest vouches for it, the manifest)."""
    try:
        manifest = read_manifest(manifest_path(output))
    except UsageError as error:
        return True, "its manifest cannot be read: %s" % error, None
    present = os.path.exists(output)
    if manifest is None:
        return present, "it has no manifest" if present else "no output", None
    if not present:
        return True, "its manifest is there, its output %s is not" % output, manifest
    return True, _mismatch(output, manifest), manifest


def _mismatch(output, manifest):
    written = manifest["output"]
    size = written.get("size")
    if size is not None and os.path.getsize(output) != size:
        return "it holds %d bytes, its manifest says %d" % (os.path.getsize(output), size)
    try:
        lines = count_lines(output)
    except (IOError, OSError, RunFailure, UsageError) as error:
        return "it cannot be read: %s" % _reason(error)
    if lines != written.get("lines"):
        return "it holds %d lines, its manifest says %s" % (lines, written.get("lines"))
    if manifest.get("exit_status", 0) not in FINISHED_EXIT_STATUSES:
        return "its manifest records exit status %s" % manifest.get("exit_status")
    return None


def _lines_text(output):
    try:
        return "%d lines" % count_lines(output)
    except (IOError, OSError, RunFailure, UsageError) as error:
        return "lines not counted: %s" % _reason(error)


def _reason(error):
    return getattr(error, "strerror", None) or error


def done_detail(manifest):
    detail = "%d lines" % manifest["output"]["lines"]
    if manifest.get("exit_status") == 3:
        detail += ", some spills with recorded errors"
    return detail


def job_state(output, job, scheduler_states, job_vouches=False):
    """(state, detail) of the job or task that writes output. With
    job_vouches, an output without a manifest is done when its job
    completed: its writer commits it whole or not at all."""
    present, problem, manifest = output_check(output)
    if problem is None:
        return DONE, done_detail(manifest)
    state = scheduler_states.get(job) if job else None
    if job_vouches and manifest is None and present and state == COMPLETED_STATE:
        return DONE, "%s, as job %s wrote them" % (_lines_text(output), job)
    if state in RUNNING_STATES:
        return RUNNING, "%s as job %s" % (state, job)
    if state in PENDING_STATES:
        return PENDING, "%s as job %s" % (state, job)
    if present:
        return FAILED, "%s: %s" % (os.path.basename(output), problem)
    if state == COMPLETED_STATE:
        return FAILED, "job %s ended without its output" % job
    if state is not None:
        return FAILED, "%s as job %s" % (state, job)
    return MISSING, "never submitted" if job is None else "job %s unknown to Slurm" % job


class RunStatus(object):
    """The state of every shard of a BatchRun and of its merge, each
    (state, detail), from the run folder and the scheduler's states."""

    def __init__(self, run, scheduler_states):
        self.run = run
        tasks = run.latest_task_jobs()
        self.shards = [job_state(run.shard_output(shard), tasks.get(shard), scheduler_states)
                       for shard in range(run.shard_count)]
        self.merge = job_state(run.output, run.latest_merge_job(), scheduler_states,
                               job_vouches=True)

    @classmethod
    def asked(cls, run, scheduler):
        """The status, asking scheduler for the states of the run's jobs."""
        jobs = set()
        for submission in run.submissions:
            jobs.update(job for job in (submission["array"], submission["merge"]) if job)
        return cls(run, scheduler.states(sorted(jobs)))

    def shards_in(self, *states):
        return [shard for shard, (state, _) in enumerate(self.shards) if state in states]

    def exit_status(self):
        # A merged output that its manifest vouches for came from a full set
        # of shards; their files may be gone since.
        if self.merge[0] == DONE:
            return COMPLETE
        if self.shards_in(FAILED, MISSING):
            return NEEDS_RESUME
        if self.shards_in(RUNNING, PENDING) or self.merge[0] in (RUNNING, PENDING):
            return IN_PROGRESS
        return NEEDS_RESUME
