"""./ardonel status RUN_FOLDER: the done, running, pending, failed and
missing shards of a submitted run, and its merge."""
from __future__ import absolute_import

from ardonel_run.batch.batch_run import BatchRun
from ardonel_run.batch.job_scripts import command_text
from ardonel_run.batch.run_status import (COMPLETE, FAILED, FAILED_RUN, IN_PROGRESS, MISSING,
                                          STATES, RunStatus)
from ardonel_run.batch.slurm_scheduler import SlurmScheduler, index_ranges

# Failed or missing shards named one by one, at most.
DETAILS_SHOWN = 20
# The first recorded errors of a failed run shown.
ERRORS_SHOWN = 3


def shard_word(count):
    return "shard" if count == 1 else "shards"


class StatusCommand(object):
    """Prints the status of the run in options.run_folder; returns the
    exit status of RunStatus."""

    def __init__(self, options, out):
        self._folder = options.run_folder
        self._out = out

    def run(self):
        run = BatchRun.load(self._folder)
        status = RunStatus.asked(run, SlurmScheduler({}))
        for line in self.lines(status):
            self._out.write(line + "\n")
        return status.exit_status()

    def lines(self, status):
        run = status.run
        lines = ["run %s: %d %s of %s into %s" % (run.folder, run.shard_count,
                                                 shard_word(run.shard_count), run.input,
                                                 run.output)]
        for state in STATES:
            shards = status.shards_in(state)
            if shards:
                lines.append("%-8s %d %s: %s" % (state, len(shards), shard_word(len(shards)),
                                                 index_ranges(shards)))
        lines.extend(self._details(status))
        lines.append("%-8s %s: %s" % ("merge", status.merge[0], status.merge[1]))
        lines.extend(self._next_step(status))
        return lines

    def _details(self, status):
        troubled = status.shards_in(FAILED, MISSING)
        lines = ["  shard %d %s: %s%s; log %s" % (shard, status.shards[shard][0],
                                                 status.shards[shard][1],
                                                 self._tries(status.run, shard),
                                                 status.run.shard_log(shard))
                 for shard in troubled[:DETAILS_SHOWN]]
        if len(troubled) > DETAILS_SHOWN:
            lines.append("  and %d more" % (len(troubled) - DETAILS_SHOWN))
        return lines

    @staticmethod
    def _tries(run, shard):
        if not run.retries:
            return ""
        return ", try %d of %d" % (run.tries(shard), run.retries + 1)

    def _next_step(self, status):
        exit_status = status.exit_status()
        folder = command_text([status.run.folder])
        if exit_status == COMPLETE:
            return ["complete: %s" % status.run.output]
        if exit_status == FAILED_RUN:
            return self._failure(status)
        if exit_status == IN_PROGRESS:
            return ["in progress: ask again later"]
        from ardonel_run.version import program_version
        if program_version() != status.run.identity["version"]:
            return ["incomplete, and the code changed since the submit (%s, now %s): "
                    "./ardonel submit --resume %s --rebuild-all, or resume from a checkout of "
                    "the submitted code" % (status.run.identity["version"], program_version(),
                                            folder)]
        if status.foreign_output():
            return ["incomplete: %s is a foreign file: move it away, or ./ardonel submit "
                    "--resume %s --force" % (status.run.output, folder)]
        return ["incomplete: ./ardonel submit --resume %s" % folder]

    @staticmethod
    def _failure(status):
        lines = ["failed: %s" % status.failure()]
        lines.extend("  spill %s: %s" % (error.get("spill"), error.get("message"))
                     for error in status.first_errors()[:ERRORS_SHOWN])
        if status.all_spills_failed():
            lines.append("next: mend the input or the datacards, and submit again")
        else:
            lines.append("next: mend the input or the datacards, and submit again; or accept "
                         "these errors: ./ardonel submit --resume %s --max-failed-fraction F"
                         % command_text([status.run.folder]))
        return lines
