"""./ardonel submit --slurm: a digitize run as a job array of shards plus a
merge that starts once every shard has ended well; and --resume, which
submits again only the shards that failed or are missing, then the merge."""
from __future__ import absolute_import

import os
import shutil
import sys

from ardonel_run.batch.batch_run import (DEFAULT_MAX_FAILED_FRACTION, MAX_RETRIES, BatchRun,
                                         default_folder)
from ardonel_run.batch.run_identity import run_identity
from ardonel_run.batch.job_scripts import JobScripts, command_text, module_search_path
from ardonel_run.batch.run_status import (DONE, FAILED, FAILED_RUN, MISSING, PENDING, RUNNING,
                                          RunStatus)
from ardonel_run.batch.slurm_scheduler import (SlurmScheduler, array_groups, array_width,
                                               index_ranges, shard_log_pattern)
from ardonel_run.input.compressed_files import MAGIC_BYTES, by_magic, by_suffix
from ardonel_run.input.part_digest import file_and_part_digests
from ardonel_run.input.spill_source import refuse_first_past_the_end
from ardonel_run.kl.calibration_file import refuse_unfit_calibration_file
from ardonel_run.kl.datacards import checked_datacards, parse_setting
from ardonel_run.kl.datacards_keys import CHAIN_KEYS, KNOWN_KEYS
from ardonel_run.kl.datacards_report import report_datacards
from ardonel_run.output.output_selection import member_names
from ardonel_run.output.run_manifest import MAX_SHARDS
from ardonel_run.output.table_paths import is_hdf5_path
from ardonel_run.run_errors import RunFailure, UsageError

SCHEDULER_OPTIONS = ("cpus_per_task", "partition", "time", "account", "sbatch_options")


def digitize_arguments(options):
    """The digitize options that every shard runs with, its paths made
    absolute: the tasks may start in another folder."""
    words = [os.path.abspath(options.input), "--datacards", os.path.abspath(options.datacards)]
    if options.geometry is not None:
        words += ["--geometry", os.path.abspath(options.geometry)]
    for setting in options.settings:
        words += ["--set", setting]
    words += ["--seed", str(options.seed), "--first", str(options.first)]
    if options.count is not None:
        words += ["--count", str(options.count)]
    for option in ("drop", "keep"):
        for members in getattr(options, option):
            words += ["--" + option, members]
    for flag in ("quiet", "verbose", "strict", "reconstruct"):
        if getattr(options, flag, False):
            words.append("--" + flag)
    return words


def check_new_run(options):
    """Refuses, before anything is written or submitted, what would make
    every task fail; returns the datacards that every task reads."""
    if options.input is None or options.output is None or options.shards is None:
        raise UsageError("submit needs INPUT, -o OUTPUT and --shards N (or --resume "
                         "RUN_FOLDER)")
    if options.shards < 1:
        raise UsageError("--shards needs 1 or more, not %d" % options.shards)
    if options.shards > MAX_SHARDS:
        raise UsageError("--shards needs %d at most, not %d" % (MAX_SHARDS, options.shards))
    if options.output == "-":
        raise UsageError("the tasks' output cannot be standard output: give -o FILE")
    if is_hdf5_path(options.output):
        raise UsageError("the tasks' shards are merged as JSON lines, not tables: give -o "
                         "NAME.jsonl, then ./ardonel export the merged digits to %s"
                         % options.output)
    if options.input == "-" or not os.path.exists(options.input) or \
            os.path.isdir(options.input):
        raise UsageError("input %s is not a file; every task reads the input itself"
                         % options.input)
    if options.first < 0:
        raise UsageError("--first needs 0 or more, not %d" % options.first)
    if options.count is not None and options.count < 1:
        raise UsageError("--count needs 1 or more, not %d" % options.count)
    if options.first:
        refuse_first_past_the_end(options.input, options.first)
    member_names(options.drop, "--drop")
    member_names(options.keep, "--keep")
    if os.path.lexists(options.output) and not options.force:
        raise UsageError("output %s already holds a file, which this run would replace: move "
                         "it away, or give --force to replace it" % options.output)
    # As the tasks read them: their paths made absolute, in the folder of
    # this submit.
    known_keys = CHAIN_KEYS if getattr(options, "reconstruct", False) else KNOWN_KEYS
    datacards = checked_datacards(os.path.abspath(options.datacards),
                                  options.geometry and os.path.abspath(options.geometry),
                                  [parse_setting(setting) for setting in options.settings],
                                  options.strict, known_keys)
    refuse_unfit_calibration_file(datacards)
    report_datacards(datacards, options, lambda line: sys.stderr.write("ardonel submit: %s\n"
                                                                         % line), known_keys)
    return datacards


def check_scheduler_options(options):
    if options.rebuild_all and options.resume is None:
        raise UsageError("--rebuild-all is for --resume RUN_FOLDER")
    if options.cpus_per_task is not None and options.cpus_per_task < 1:
        raise UsageError("--cpus-per-task needs 1 or more, not %d" % options.cpus_per_task)
    if options.retries is not None and not 0 <= options.retries <= MAX_RETRIES:
        raise UsageError("--retries needs 0 to %d, not %d" % (MAX_RETRIES, options.retries))
    fraction = options.max_failed_fraction
    if fraction is not None and not 0 <= fraction <= 1:
        raise UsageError("--max-failed-fraction needs a number from 0 to 1, not %s" % fraction)


def refuse_changed_code(run, rebuild_all):
    """A resume runs the code of this checkout; shards digitized by other
    code would not merge with its own. With rebuild_all, the run takes this
    code, and every shard of the other code is digitized again; returns
    whether it did."""
    from ardonel_run.version import program_version
    current = program_version()
    submitted = run.identity["version"]
    if current == submitted:
        return False
    if not rebuild_all:
        raise UsageError("the code changed since this run was submitted: it ran %s, this is "
                         "%s; give --resume %s --rebuild-all to digitize every shard again "
                         "with this code, or resume from a checkout of the submitted code"
                         % (submitted, current, command_text([run.folder])))
    run.identity["version"] = current
    return True


def hashed_in_parts(options):
    """Whether each task hashes only its shard's part of the input's lines,
    the submit hashing the whole and every part in one read: an uncompressed
    file read to its end, where the tasks read files at an offset."""
    if options.count is not None or options.shards < 2 or not hasattr(os, "pread") or \
            not os.path.isfile(options.input) or by_suffix(options.input) is not None:
        return False
    with open(options.input, "rb") as stream:
        return by_magic(stream.read(MAGIC_BYTES)) is None


def checked_array_size():
    """Slurm's MaxArraySize, None when scontrol does not tell; a Slurm that
    takes no job arrays is refused before anything is written."""
    limit = SlurmScheduler.max_array_size()
    if limit is not None and limit < 1:
        raise UsageError("this Slurm takes no job arrays (its MaxArraySize is %d), and every "
                         "shard runs as a task of one; nothing was submitted or written"
                         % limit)
    return limit


def check_resume(options):
    """A resumed run keeps the input, the output, the shards and the digitize
    options it was submitted with."""
    given = [name for name, value in (("INPUT", options.input), ("-o", options.output),
                                      ("--shards", options.shards),
                                      ("--run-folder", options.run_folder),
                                      ("--set", options.settings),
                                      ("--strict", options.strict)) if value]

    if given:
        raise UsageError("--resume runs the shards as they were submitted: give it no %s"
                         % ", ".join(given))


class MadeFiles(object):
    """What a new run makes of its folder: the folder and those above it that
    do not exist yet, or else the files it writes into a folder that does."""

    def __init__(self, folder):
        self._outermost = None
        path = os.path.abspath(folder)
        while not os.path.exists(path):
            self._outermost, path = path, os.path.dirname(path)
        self._folder = folder
        # A folder that is a file is refused when the run makes its folders.
        self._found = set(os.listdir(folder)) if os.path.isdir(folder) else set()

    def removed_text(self):
        if self._outermost is not None:
            return "%s is removed" % self._outermost
        return "what it wrote into %s is removed" % self._folder

    def remove(self):
        if self._outermost is not None:
            shutil.rmtree(self._outermost, ignore_errors=True)
            return
        for name in set(os.listdir(self._folder)) - self._found:
            path = os.path.join(self._folder, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path, ignore_errors=True)
            else:
                os.remove(path)


def scheduler_options(options):
    return dict((name, getattr(options, name)) for name in SCHEDULER_OPTIONS)


class SubmitCommand(object):
    """One submit, new or resumed, with the parsed command-line options;
    out receives what was submitted and where the outputs will be."""

    def __init__(self, options, out):
        self._options = options
        self._out = out

    def run(self):
        check_scheduler_options(self._options)
        # A run folder's record knows its batch system.
        if self._options.resume is not None:
            check_resume(self._options)
            return self._resume(BatchRun.load(self._options.resume))
        if not self._options.slurm:
            raise UsageError("submit needs the batch system: --slurm")
        return self._submit_new()

    def _submit_new(self):
        options = self._options
        if options.cpus_per_task is None:
            options.cpus_per_task = 1
        datacards = check_new_run(options)
        folder = options.run_folder or default_folder(options.output)
        if os.path.exists(os.path.join(folder, "run.json")):
            raise UsageError("%s already holds a run: resume it with --resume %s, or give "
                             "another --run-folder" % (folder, folder))
        SlurmScheduler.check_answers()
        checked_array_size()
        search_path = module_search_path()
        from ardonel_run.version import program_version
        parts = None
        if hashed_in_parts(options):
            size, sha256, parts = file_and_part_digests(options.input, options.shards)
            identity = run_identity(program_version(), options.seed, options.first,
                                    options.count, options.input, datacards, (size, sha256))
        else:
            identity = run_identity(program_version(), options.seed, options.first,
                                    options.count, options.input, datacards)
        fraction = options.max_failed_fraction
        run = BatchRun.new(folder, options.input, options.output, options.shards,
                           digitize_arguments(options), scheduler_options(options), identity,
                           DEFAULT_MAX_FAILED_FRACTION if fraction is None else fraction,
                           options.retries or 0)
        made = MadeFiles(folder)
        run.make_folders()
        try:
            scripts = JobScripts(run, search_path)
            if parts:
                scripts.write_input_parts(parts)
            scripts.write()
            run.save()
            self._submit(run, list(range(run.shard_count)), [])
        except BaseException as error:
            withdrawn = self._withdraw(run)
            made.remove()
            if isinstance(error, (RunFailure, UsageError)):
                kind = RunFailure if isinstance(error, RunFailure) else UsageError
                raise kind("%s; %s, and %s" % (error, withdrawn, made.removed_text()))
            raise
        return 0

    @staticmethod
    def _withdraw(run):
        """Cancels the jobs of a new run that could not be submitted whole,
        so that no task writes into the folder that goes; says what."""
        jobs = [job for submission in run.submissions
                for job in (submission["array"], submission["merge"], submission.get("watch"))
                if job is not None]
        scheduler = SlurmScheduler(run.record["scheduler"])
        for job in jobs:
            scheduler.cancel(job)
        if not jobs:
            return "nothing was submitted"
        return "job%s %s cancelled" % ("" if len(jobs) == 1 else "s", ", ".join(jobs))

    def _resume(self, run):
        self._update_scheduler_options(run)
        scheduler = SlurmScheduler(run.record["scheduler"])
        status = RunStatus.asked(run, scheduler)
        if status.exit_status() == FAILED_RUN:
            raise UsageError("nothing to resume: the run failed, %s; see ./ardonel status %s"
                             % (status.failure(), command_text([run.folder])))
        if status.merge[0] == DONE:
            self._say("nothing to resume: %s is complete" % run.output)
            run.save()
            return 0
        if refuse_changed_code(run, self._options.rebuild_all):
            status = RunStatus.asked(run, scheduler)
        if status.foreign_output() and not self._options.force:
            raise UsageError("%s, which the merge would replace: move it away, or give "
                             "--resume %s --force" % (status.foreign_output(),
                                                      command_text([run.folder])))
        # A complete run needs no batch system; anything else is submitted.
        SlurmScheduler.check_answers()
        if status.merge[0] == RUNNING:
            raise UsageError("the merge is running (%s): wait for it, then ask ./ardonel "
                             "status" % status.merge[1])
        if self._options.retrying:
            return self._retry(run, status)
        if status.merge[0] == PENDING:
            # It waits for the tasks of the earlier submissions; the new merge
            # replaces it.
            scheduler.cancel(run.latest_merge_job())
        if run.latest_watch_job():
            # This resume takes the place of the run's own retry.
            scheduler.cancel(run.latest_watch_job())
        # Written anew: the run folder may have moved since, and the scripts
        # name it.
        JobScripts(run, module_search_path()).write()
        tasks = run.latest_task_jobs()
        still_held = [tasks[shard] for shard in status.shards_in(RUNNING, PENDING)]
        self._submit(run, status.shards_in(FAILED, MISSING), still_held)
        return 0

    def _retry(self, run, status):
        """The retrying job's resume: the failed and missing shards that have
        tries left, nothing when none has."""
        shards = [shard for shard in status.shards_in(FAILED, MISSING)
                  if run.tries(shard) <= run.retries]
        if not shards or status.shards_in(RUNNING, PENDING):
            self._say("nothing to retry")
            return 0
        if status.merge[0] == PENDING:
            SlurmScheduler(run.record["scheduler"]).cancel(run.latest_merge_job())
        JobScripts(run, module_search_path()).write()
        self._submit(run, shards, [])
        return 0

    def _update_scheduler_options(self, run):
        for name, value in scheduler_options(self._options).items():
            if value is not None and value != []:
                run.record["scheduler"][name] = value
        if self._options.retries is not None:
            run.record["retries"] = self._options.retries
        if self._options.max_failed_fraction is not None:
            run.record["max_failed_fraction"] = self._options.max_failed_fraction

    def _submit(self, run, shards, still_held):
        """Submits the shards (none: only the merge), in as many job arrays
        as Slurm's MaxArraySize needs, and a merge that waits for them and
        for the tasks still_held. Each array is recorded in run.json before
        it is submitted and after; the merge with the last one, also when
        its submission fails."""
        scheduler = SlurmScheduler(run.record["scheduler"])
        limit = checked_array_size() if shards else None
        groups = array_groups(shards, limit) if shards else [(0, [])]
        arrays = []
        array = merge = None
        try:
            for offset, tasks in groups:
                if array is not None:
                    run.record_jobs(array, None)
                    run.save()
                array = None
                run.add_submission(tasks, offset)
                run.save()
                if tasks:
                    array = self._submit_array(run, scheduler, tasks, offset,
                                               array_width(limit or 1))
                    arrays.append(array)
            merge = scheduler.submit_merge(run.script("merge.sh"), arrays + still_held,
                                           run.log_folder(), run.working_folder,
                                           run.job_name("merge"))
        finally:
            run.record_jobs(array, merge)
            run.save()
        if arrays and run.retries:
            run.record_watch(scheduler.submit_watch(run.script("watch.sh"), arrays,
                                                    run.log_folder(), run.working_folder,
                                                    run.job_name("watch")))
            run.save()
        self._say("submitted the merge as job %s, to start once every shard has ended well"
                  % merge)
        self._say("shard outputs, manifests and logs in %s/" % run.folder)
        self._say("merged output: %s" % run.output)
        self._say("next: ./ardonel status %s" % command_text([run.folder]))

    def _submit_array(self, run, scheduler, shards, offset, width):
        log = shard_log_pattern(run.log_folder(), run.shard_digits, offset, width)
        array = scheduler.submit_array(run.script("shard.sh"), shards, offset, log,
                                       run.working_folder, run.job_name("shards"))
        cpus = run.record["scheduler"]["cpus_per_task"]
        self._say("submitted %s %s of %s as job array %s%s, %d %s each"
                  % ("shard" if len(shards) == 1 else "shards", index_ranges(shards), run.input,
                     array, " (its task T is shard %d + T)" % offset if offset else "", cpus,
                     "CPU" if cpus == 1 else "CPUs"))
        return array

    def _say(self, line):
        self._out.write("ardonel submit: %s\n" % line)
