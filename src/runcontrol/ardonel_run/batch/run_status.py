"""What became of each shard of a submitted run and of its merge: from the
files in the run folder first (an output is done only when its manifest
vouches for it), then from the scheduler."""
from __future__ import absolute_import

import os

from ardonel_run.batch.output_check import FOREIGN, OutputCheck
from ardonel_run.batch.slurm_scheduler import (COMPLETED_STATE, FAILED_STATE, PENDING_STATES,
                                               RUNNING_STATES)
from ardonel_run.input.compressed_files import open_spill_file
from ardonel_run.output.digest_cache import DigestCache
from ardonel_run.output.output_verification import OutputVerification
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
FAILED_RUN = 6
READ_BYTES = 1 << 20
DIGEST_CACHE_NAME = "digests.json"
# How merge begins its lines, and how much of the end of its log is read.
MERGE_SAYS = "ardonel merge: "
LOG_TAIL_BYTES = 1 << 16


def count_lines(path):
    """The lines of the output at path, decompressed: a compressed output's
    manifest counts the lines written, not the line breaks of its bytes."""
    stream, _ = open_spill_file(path, "output")
    count = 0
    with stream:
        for block in iter(lambda: stream.read(READ_BYTES), b""):
            count += block.count(b"\n")
    return count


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


def job_state(checked, output, job, scheduler_states, job_vouches=False):
    """(state, detail) of the job or task that writes output, checked
    (an OutputCheck's answer for it). With job_vouches, an output without
    a manifest is done when its job completed: its writer commits it whole
    or not at all."""
    present, problem, manifest = checked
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


def merge_refusal(log):
    """The reason of the merge's last refusal in its log, or None."""
    try:
        with open(log, "rb") as stream:
            stream.seek(max(0, os.path.getsize(log) - LOG_TAIL_BYTES))
            tail = stream.read().decode("utf-8", "replace")
    except (IOError, OSError):
        return None
    said = [line[len(MERGE_SAYS):] for line in tail.splitlines() if line.startswith(MERGE_SAYS)]
    return said[-1] if said else None


def find_unrecorded_jobs(run, scheduler):
    """Jobs submitted but never recorded (the submit ended between the two)
    found again by their names: the newest of each name, when newer than
    every job recorded. run.json is written anew when it can be."""
    unrecorded = run.unrecorded()
    if not unrecorded:
        return
    recorded = [int(job) for submission in run.submissions if submission["recorded"]
                for job in (submission["array"], submission["merge"]) if job]
    newest = max(recorded) if recorded else -1
    found = {}
    for role in ("shards", "merge"):
        job = scheduler.newest_job_named(run.job_name(role))
        found[role] = job if job is not None and int(job) > newest else None
    for submission in unrecorded:
        submission["recorded"] = True
    latest = unrecorded[-1]
    latest.update(array=found["shards"] if latest["tasks"] else None, merge=found["merge"])
    try:
        run.save()
    except RunFailure:
        pass


class RunStatus(object):
    """The state of every shard of a BatchRun and of its merge, each
    (state, detail), from the run folder and the scheduler's states."""

    def __init__(self, run, scheduler_states):
        self.run = run
        tasks = run.latest_task_jobs()
        cache = DigestCache(os.path.join(run.folder, DIGEST_CACHE_NAME))
        check = OutputCheck(run, OutputVerification(cache))
        self.shards = [job_state(check(run.shard_output(shard), shard), run.shard_output(shard),
                                 tasks.get(shard), scheduler_states)
                       for shard in range(run.shard_count)]
        merged = check(run.output)
        self.merge = job_state(merged, run.output, run.latest_merge_job(), scheduler_states,
                               job_vouches=True)
        if scheduler_states.get(run.latest_merge_job()) == FAILED_STATE and \
                self.merge[0] == FAILED:
            self._take_merge_refusal()
        self.merged_manifest = merged[2] if self.merge[0] == DONE else None
        cache.save()

    def _take_merge_refusal(self):
        """The merge checks more than status does: the shards its refusal
        names are failed, to be digitized again."""
        reason = merge_refusal(os.path.join(self.run.log_folder(), "merge.log"))
        if reason is None:
            return
        self.merge = (FAILED, "%s; it refused: %s" % (self.merge[1], reason))
        for shard in range(self.run.shard_count):
            if os.path.basename(self.run.shard_output(shard)) in reason and \
                    self.shards[shard][0] == DONE:
                self.shards[shard] = (FAILED, "named by the merge's refusal")

    @classmethod
    def asked(cls, run, scheduler):
        """The status, asking scheduler for the states of the run's jobs."""
        find_unrecorded_jobs(run, scheduler)
        jobs = set()
        for submission in run.submissions:
            jobs.update(job for job in (submission["array"], submission["merge"]) if job)
        return cls(run, scheduler.states(sorted(jobs)))

    def shards_in(self, *states):
        return [shard for shard, (state, _) in enumerate(self.shards) if state in states]

    def foreign_output(self):
        """What makes the merged output a foreign file, or None."""
        state, detail = self.merge
        prefix = "%s: %s" % (os.path.basename(self.run.output), FOREIGN)
        return detail if state == FAILED and detail.startswith(prefix) else None

    def error_counts(self):
        """(spills with recorded errors, spills) of the merged output, or
        None before it is done."""
        summary = (self.merged_manifest or {}).get("summary")
        if not isinstance(summary, dict):
            return None
        return summary.get("spills_with_errors") or 0, summary.get("spills") or 0

    def all_spills_failed(self):
        counts = self.error_counts()
        return counts is not None and 0 < counts[1] == counts[0]

    def failure(self):
        """Why a merged run has failed, its spills' recorded errors above
        the run's threshold or on every spill; None when it has not."""
        counts = self.error_counts()
        if counts is None:
            return None
        failed, spills = counts
        if not failed or (failed <= self.run.max_failed_fraction * spills and failed < spills):
            return None
        if failed == spills:
            return "all %d spills carry recorded errors" % spills
        return "%d of %d spills carry recorded errors, more than --max-failed-fraction %s" % (
            failed, spills, self.run.max_failed_fraction)

    def first_errors(self):
        summary = (self.merged_manifest or {}).get("summary") or {}
        errors = summary.get("first_errors")
        return errors if isinstance(errors, list) else []

    def exit_status(self):
        # A merged output that its manifest vouches for came from a full set
        # of shards; their files may be gone since.
        if self.merge[0] == DONE:
            return FAILED_RUN if self.failure() else COMPLETE
        if self.shards_in(FAILED, MISSING):
            return NEEDS_RESUME
        if self.shards_in(RUNNING, PENDING) or self.merge[0] in (RUNNING, PENDING):
            return IN_PROGRESS
        return NEEDS_RESUME
