"""The speed and memory goals of the digitizer, each as a ratio of two whole
processes measured side by side in this one run: wall-clock medians of
paired runs, peak memory from the kernel's account of each process.

- start-up: `digitize` of one spill, `--version` and `check`, each over
  a bare interpreter (`python3 -c pass`);
- `digitize --jobs 1` against the JSON limit (json_limit: a simdjson parse
  and compact write of every line) of the larger side of the job, the input
  or the output lines, at 10 and at 100 hits per event, on generated input
  and on canonical input (the generated lines as json_limit writes them,
  in the writer's own bytes), the outputs in memory (/dev/shm);
- `process()` of spill text from Python, this tree against a baseline tree
  (the code of an older revision, built by scripts/bench);
- `digitize --jobs 0`, the workers the run control picks for the cores,
  against the floor of a parallel run, on a file long enough that starting
  up weighs little, files in memory (/dev/shm): the largest of the one-job
  time over the workers, one pass writing the output (cat to a file) and
  one SHA-256 pass over it (the manifest's digest);
- `digitize --jobs K` against `--jobs 1`, K the cores less one, at most 14,
  in memory and on disk, beside the time the disk takes to write and sync
  as many bytes alone;
- each mode against the default run (`digitize --jobs 1` of the same
  spills): the readout effects (the realistic datacards), and the modes
  of MODES;
- `digitize --jobs 0` into a gzip, bzip2 and xz output against a plain one,
  files in memory, the workers compressing the output's members;
- the peak memory of `digitize --jobs 1` on one line of a million hits, this
  tree against the baseline;
- `export` of digits to HDF5 against `digitize --jobs 1` of their spills,
  with every readout effect on (the realistic datacards);
- `export` of a file of KL cells (`digitize --reconstruct`) against `export`
  of the digits alone, realistic datacards;
- `digitize --reconstruct --jobs 1`, the KL cells reconstructed in the same
  pass, against `digitize --jobs 1`, with the shipped and the realistic
  datacards.

Run by scripts/bench; with --quick the files are small, so that the figures
say nothing but that every part still runs."""
from __future__ import absolute_import, division, print_function

import argparse
import collections
import contextlib
import json
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

Figure = collections.namedtuple("Figure", ["label", "value", "goal", "met"])
# repeats: the pairs of runs of about a second each, whose single times
# vary by a third on a shared machine; scaling_repeats: the pairs of the
# scaling runs of some 30 s; compressed_copies: the copies of the ten-hit
# spills that the compressed runs digitize, about a second of plain output at
# --jobs 0 on 15 cores.
# start_repeats: the pairs of start-up runs, of some 60 ms each.
Sizes = collections.namedtuple("Sizes", [
    "spills", "events", "repeats", "scaling_seconds", "scaling_repeats", "process_spills",
    "memory_hits", "compressed_copies", "start_repeats"])

FULL = Sizes(spills=1000, events=20, repeats=9, scaling_seconds=30., scaling_repeats=3,
             process_spills=300, memory_hits=1000000, compressed_copies=8, start_repeats=21)
QUICK = Sizes(spills=12, events=4, repeats=1, scaling_seconds=0., scaling_repeats=1,
              process_spills=6, memory_hits=2000, compressed_copies=1, start_repeats=1)
MAX_JOBS = 14
# The line of many hits holds them in this many events.
MEMORY_EVENTS = 100
# digitize --jobs 1 over the JSON limit, by hits per event, on generated
# input; on canonical input, one goal for both.
LIMIT_RATIO_GOALS = {10: 1.6, 100: 1.8}
CANONICAL_LIMIT_RATIO_GOAL = 1.3
PARALLEL_FLOOR_GOAL = 1.3
START_UP_GOAL_MS = 30.
PROCESS_RATIO_GOAL = 0.6
MEMORY_RATIO_GOAL = 0.25
COMPRESSED_RATIO_GOAL = 4 / 3.
# The chain keeps at least this share of the digitizer's throughput.
RECONSTRUCT_THROUGHPUT_GOAL = 0.8
# Only gzip has a goal; the others, far slower, are timed in as many pairs as
# the scaling runs.
COMPRESSED_SUFFIXES = [(".gz", COMPRESSED_RATIO_GOAL), (".bz2", None), (".xz", None)]
EXPORT_RATIO_GOAL = 1.0
# A file of cells exports at most this much slower than its digits alone.
CELLS_EXPORT_RATIO_GOAL = 1.5
SHARE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "share")
REALISTIC_DATACARDS = os.path.join(SHARE, "datacards-realistic.json")
WAVEFORM_DATACARDS = os.path.join(SHARE, "datacards-waveform.json")
# The modes of digitize timed against the default run: a name, the options
# that turn the mode on and a goal for the ratio (None: none). A new mode
# is one more line.
Mode = collections.namedtuple("Mode", ["name", "options", "goal"])
# The waveform keeps at least a quarter of the default's throughput.
MODES = [Mode("readout effects (realistic datacards)", ["--datacards", REALISTIC_DATACARDS],
              None),
         Mode("the waveform (waveform datacards)", ["--datacards", WAVEFORM_DATACARDS], 4.0)]
# A run's one pass of SHA-256 over its output, alone.
SHA256_PASS = """import hashlib, sys
digest = hashlib.sha256()
with open(sys.argv[1], "rb") as stream:
    for block in iter(lambda: stream.read(1 << 20), b""):
        digest.update(block)
"""
# Where the scaling runs keep their files in memory, and the room they need
# there: the input, the output and the spool files of some 30 s of work.
MEMORY_FILES = "/dev/shm"
MEMORY_ROOM_BYTES = 6 << 30

# Times the module's process() calls alone over the first lines of a file,
# in this tree and in a baseline of the run control's flat layout.
PROCESS_CALLS = """\
import json, sys, time
import nebu
try:
    from ardonel_run.kl.datacards import SHIPPED_DATACARDS, load_datacards
except ImportError:
    from ardonel_run.datacards import SHIPPED_DATACARDS, load_datacards
digitizer = nebu.Ardonel()
digitizer.birth(json.dumps(load_datacards(SHIPPED_DATACARDS)))
with open(sys.argv[1], "rb") as stream:
    lines = stream.read().splitlines()[:int(sys.argv[2])]
start = time.time()
for line in lines:
    digitizer.process(line)
print(time.time() - start)
"""


class BenchFailure(Exception):
    """A process of the bench did not succeed."""


class Tree(object):
    """A built tree: the folder of its nebu and _Ardonel modules and the
    folder of its run control's sources."""

    def __init__(self, name, modules, runcontrol):
        self.name = name
        self._path = os.pathsep.join([modules, runcontrol])

    def environment(self):
        # Bytecode is cached where scripts/bench says (PYTHONPYCACHEPREFIX),
        # outside the trees, as a user's run control has it after its first
        # run, whatever the caller's environment says: compiling the sources
        # is no part of a run.
        environment = dict(os.environ)
        environment["PYTHONPATH"] = self._path
        environment.pop("PYTHONDONTWRITEBYTECODE", None)
        return environment

    def ardonel(self, *arguments):
        return [sys.executable, "-m", "ardonel_run"] + list(arguments)


def measured(command, environment=None, stdout=None):
    """(wall seconds, peak resident kB) of the whole process command."""
    start = time.time()
    process = subprocess.Popen(command, env=environment, stdout=stdout)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.time() - start
    process.returncode = status
    if status != 0:
        raise BenchFailure("%s ended with wait status %d" % (" ".join(command), status))
    return wall, usage.ru_maxrss


def wall(command, environment=None):
    return measured(command, environment)[0]


def fresh(path):
    """path, with the file there removed: a run that replaced it would
    spend part of its time freeing the file of the run before."""
    if os.path.exists(path):
        os.remove(path)
    return path


def paired_medians(runs, repeats):
    """The median wall time of each of the callables runs, called in turn
    repeats times, so that a change in the machine's load falls on all."""
    times = [[] for _ in runs]
    for _ in range(repeats):
        for run, samples in zip(runs, times):
            samples.append(run())
    return [statistics.median(samples) for samples in times]


def note(text):
    sys.stderr.write("speed goals: %s\n" % text)
    sys.stderr.flush()


class SpillFiles(object):
    """Generated spill files, kept in folder between runs: the generator
    gives the same bytes for the same options."""

    def __init__(self, tree, folder):
        self._tree = tree
        self._folder = folder

    def spills(self, spills, events, hits):
        path = os.path.join(self._folder, "spills-%dx%dx%d.jsonl" % (spills, events, hits))
        if not os.path.exists(path):
            note("generating %s" % os.path.basename(path))
            wall(self._tree.ardonel("generate", "-o", path, "--quiet", "--spills", str(spills),
                                    "--events", str(events), "--hits", str(hits)),
                 self._tree.environment())
        return path

    def canonical(self, spills, json_limit):
        """The lines of the file at spills as the framework's writer writes
        them (json_limit's output), kept beside it."""
        path = os.path.join(self._folder, "canonical-" + os.path.basename(spills))
        if not os.path.exists(path):
            note("writing %s" % os.path.basename(path))
            wall([json_limit, spills, path])
        return path


def repeated(path, copies, target):
    """target holding copies of the file at path one after the other."""
    with open(target, "wb") as output:
        for _ in range(copies):
            with open(path, "rb") as source:
                shutil.copyfileobj(source, output, 1 << 20)
    return target


class SpeedGoals(object):

    def __init__(self, current, baseline, json_limit, files, sizes, work):
        self._current = current
        self._baseline = baseline
        self._json_limit = json_limit
        self._files = files
        self._sizes = sizes
        self._work = work
        self._seconds_per_byte = None

    def figures(self):
        # The runs of about a second come before the scaling runs: for a
        # minute or so after those minutes of every core at work, the same
        # process() calls took up to a fifth longer.
        self._warm_up()
        figures = self._start_up_figures()
        figures.extend(self._limit_figures())
        figures.append(self._process_figure())
        figures.extend(self._mode_figures())
        figures.append(self._export_figure())
        figures.append(self._cells_export_figure())
        figures.extend(self._reconstruct_figures())
        figures.extend(self._scaling_figures())
        figures.extend(self._compressed_figures())
        figures.extend(self._memory_figures())
        return figures

    def _path(self, name):
        return os.path.join(self._work, name)

    def _warm_up(self):
        """One small run of each tree, which caches its bytecode."""
        spills = self._files.spills(QUICK.spills, QUICK.events, 10)
        for tree in (self._current, self._baseline):
            wall(tree.ardonel("digitize", spills, "-o", fresh(self._path("warm-up.jsonl")),
                              "--quiet", "--jobs", "1"), tree.environment())

    def _digitize(self, spills, jobs, output, temporary_folder=None, options=()):
        environment = self._current.environment()
        if temporary_folder is not None:
            environment["TMPDIR"] = temporary_folder
        return wall(self._current.ardonel("digitize", spills, "-o", fresh(output), "--quiet",
                                          "--jobs", str(jobs), *options), environment)

    def _reconstruct_figures(self):
        """The throughput of digitize --reconstruct --jobs 1 as a share of
        that of digitize --jobs 1, on the ten-hit spills."""
        spills = self._ten_hit_spills()
        output = self._path("cells.jsonl")
        figures = []
        for name in ("datacards.json", "datacards-realistic.json"):
            cards = ("--datacards", os.path.join(SHARE, name))
            note("digitize --jobs 1 with and without --reconstruct, %s" % name)
            plain, chained = paired_medians(
                [lambda: self._digitize(spills, 1, output, options=cards),
                 lambda: self._digitize(spills, 1, output, options=cards + ("--reconstruct",))],
                self._sizes.repeats)
            share = plain / chained
            figures.append(Figure("digitize --reconstruct --jobs 1 throughput / digitize --jobs 1"
                                  ", %s (%.3f s / %.3f s)" % (name, chained, plain), share,
                                  ">= %.1f" % RECONSTRUCT_THROUGHPUT_GOAL,
                                  share >= RECONSTRUCT_THROUGHPUT_GOAL))
        return figures

    def _limit(self, path, folder):
        return wall([self._json_limit, path, fresh(os.path.join(folder, "limit.jsonl"))])

    def _ten_hit_spills(self):
        return self._files.spills(self._sizes.spills, self._sizes.events, 10)

    def _start_up_figures(self):
        """The start-up of a plain digitize of one spill, of --version and
        of check, each over a bare interpreter, in milliseconds."""
        spills = self._files.spills(1, 1, 1)
        # In memory where there is room: a run syncs its output, and a
        # disk's sync is no part of starting up.
        with in_memory_or(self._work) as folder:
            return self._start_up_figures_in(spills, folder)

    def _start_up_figures_in(self, spills, folder):
        output = os.path.join(folder, "start-up.jsonl")
        environment = self._current.environment()
        commands = [("digitize of one spill", ["digitize", spills, "-o", output, "--quiet"]),
                    ("--version", ["--version"]), ("check", ["check"])]
        note("start-up of %s over python3 -c pass" % ", ".join(name for name, _ in commands))
        runs = [lambda: silent_wall([sys.executable, "-c", "pass"])]
        for _, arguments in commands:
            runs.append(lambda arguments=arguments: silent_wall(
                self._current.ardonel(*arguments), environment,
                before=lambda: fresh(output)))
        times = paired_medians(runs, self._sizes.start_repeats)
        bare = times[0]
        return [Figure("start-up of %s, ms over python3 -c pass (%.1f ms / %.1f ms)"
                       % (name, 1e3 * seconds, 1e3 * bare), 1e3 * (seconds - bare),
                       "<= %.0f" % START_UP_GOAL_MS, 1e3 * (seconds - bare) <= START_UP_GOAL_MS)
                for (name, _), seconds in zip(commands, times[1:])]

    def _limit_figures(self):
        """digitize --jobs 1 against the JSON limit at 10 and 100 hits per
        event, on generated and on canonical input. The outputs go to memory
        where there is room: the run syncs its output before it ends and
        the limit does not, so that on disk the figure would weigh the
        disk's sync too."""
        with in_memory_or(self._work) as folder:
            return [self._limit_figure(hits, canonical, folder)
                    for canonical in (False, True) for hits in (10, 100)]

    def _limit_figure(self, hits, canonical, folder):
        spills = self._files.spills(max(1, self._sizes.spills * 10 // hits), self._sizes.events,
                                    hits)
        kind = "canonical" if canonical else "generated"
        if canonical:
            spills = self._files.canonical(spills, self._json_limit)
        output = os.path.join(folder, "digits-%d.jsonl" % hits)
        note("digitize --jobs 1 and the JSON limit, %d hits per event, %s input" % (hits, kind))
        job, limit_in, limit_out = paired_medians(
            [lambda: self._digitize(spills, 1, output), lambda: self._limit(spills, folder),
             lambda: self._limit(output, folder)], self._sizes.repeats)
        if hits == 10 and not canonical:
            self._seconds_per_byte = job / os.path.getsize(spills)
        ratio = job / max(limit_in, limit_out)
        goal = CANONICAL_LIMIT_RATIO_GOAL if canonical else LIMIT_RATIO_GOALS[hits]
        return Figure("digitize --jobs 1 / JSON limit, %d hits per event, %s input "
                      "(%.3f s / %.3f s)" % (hits, kind, job, max(limit_in, limit_out)),
                      ratio, "<= %.1f" % goal, ratio <= goal)

    def _mode_figures(self):
        """Each mode of MODES against the default run, digitize --jobs 1
        of the ten-hit spills."""
        spills = self._ten_hit_spills()
        output = self._path("digits-mode.jsonl")
        figures = []
        for mode in MODES:
            note("digitize --jobs 1 with %s and by default" % mode.name)
            default, with_mode = paired_medians(
                [lambda: self._digitize(spills, 1, output),
                 lambda: self._digitize(spills, 1, output, options=mode.options)],
                self._sizes.repeats)
            ratio = with_mode / default
            figures.append(Figure("digitize --jobs 1 with %s / by default (%.3f s / %.3f s)"
                                  % (mode.name, with_mode, default), ratio,
                                  "<= %.2f" % mode.goal if mode.goal else "",
                                  ratio <= mode.goal if mode.goal else None))
        return figures

    def _scaling_figures(self):
        """The speed-up of --jobs K with every file in memory, where the
        digitizer alone sets it, and with the files in the work folder, on
        disk, where the disk's rate of writing the output weighs too; and
        that of --jobs 0 in memory."""
        jobs = scaling_jobs()
        spills = self._ten_hit_spills()
        seconds = self._seconds_per_byte * os.path.getsize(spills)
        copies = max(1, int(math.ceil(self._sizes.scaling_seconds / seconds)))
        note("digitize --jobs 1 and --jobs %d, %d copies of %s"
             % (jobs, copies, os.path.basename(spills)))
        figures = []
        memory = memory_folder()
        if memory is not None:
            try:
                figures.extend(self._scaling_figure(jobs, spills, copies, memory, "in memory"))
            finally:
                shutil.rmtree(memory)
        figures.extend(self._scaling_figure(jobs, spills, copies, self._work, "on disk"))
        return figures

    def _scaling_figure(self, jobs, spills, copies, folder, place):
        """The figures of --jobs K in the folder and, in memory, of --jobs 0
        after it."""
        long_spills = repeated(spills, copies, os.path.join(folder, "scaling.jsonl"))
        output = os.path.join(folder, "digits-scaling.jsonl")
        temporary = os.path.join(folder, "temporary")
        os.mkdir(temporary)
        own_choice = place == "in memory"
        copy = os.path.join(folder, "digits-copy.jsonl")
        runs = [lambda: self._digitize(long_spills, 1, output, temporary),
                lambda: self._digitize(long_spills, jobs, output, temporary)]
        if own_choice:
            # The floor's passes read the output the runs before wrote, the
            # same bytes whatever the jobs.
            runs += [lambda: self._digitize(long_spills, 0, output, temporary),
                     lambda: written_once(output, fresh(copy)),
                     lambda: wall([sys.executable, "-c", SHA256_PASS, output])]
        times_before = cpu_times()
        times = paired_medians(runs, self._sizes.scaling_repeats)
        stolen = stolen_share(times_before, cpu_times())
        written = os.path.getsize(output)
        # The last run of digitize was --jobs 0 where there is one: its
        # manifest says how many workers it ran.
        workers_chosen = manifest_jobs(output) if own_choice else None
        for path in (long_spills, output, copy):
            if os.path.exists(path):
                os.remove(path)
        single, parallel = times[:2]
        speed_up = single / parallel
        details = ["%.3f s / %.3f s" % (single, parallel), "%.2f per job" % (speed_up / jobs)]
        if place == "on disk":
            # A run has written and synced its output before it ends: how
            # long the disk takes for that alone, a moment later, says how
            # much of the parallel run it may have set.
            write_seconds = synced_write_seconds(os.path.join(folder, "synced-write"), written)
            details.append("the disk alone writes and syncs as many bytes in %.3f s"
                           % write_seconds)
        if stolen is not None:
            details.append("%.0f%% of the CPU time stolen by the host" % (100 * stolen))
        figures = [Figure("digitize --jobs %d speed-up over --jobs 1, files %s (%s)"
                          % (jobs, place, ", ".join(details)), speed_up, "", None)]
        if own_choice:
            figures.append(parallel_floor_figure(single, workers_chosen, *times[2:]))
        return figures

    def _compressed_figures(self):
        """--jobs 0 into each compressed output against a plain one, files
        in memory where there is room, else in the work folder."""
        memory = memory_folder()
        folder = memory or self._path("compressed")
        if memory is None:
            os.mkdir(folder)
        try:
            return self._compressed_figures_in(folder, "in memory" if memory else "on disk")
        finally:
            shutil.rmtree(folder)

    def _compressed_figures_in(self, folder, place):
        spills = repeated(self._ten_hit_spills(), self._sizes.compressed_copies,
                          os.path.join(folder, "compressed-input.jsonl"))
        temporary = os.path.join(folder, "temporary")
        os.mkdir(temporary)
        plain_output = os.path.join(folder, "digits.jsonl")
        figures = []
        for suffix, goal in COMPRESSED_SUFFIXES:
            note("digitize --jobs 0 into plain and %s output, %d copies of the ten-hit spills"
                 % (suffix, self._sizes.compressed_copies))
            output = plain_output + suffix
            plain, compressed = paired_medians(
                [lambda: self._digitize(spills, 0, plain_output, temporary),
                 lambda: self._digitize(spills, 0, output, temporary)],
                self._sizes.repeats if goal else self._sizes.scaling_repeats)
            ratio = compressed / plain
            size_share = os.path.getsize(output) / os.path.getsize(plain_output)
            figures.append(Figure(
                "digitize --jobs 0 into %s / plain output, files %s (%.3f s / %.3f s, "
                "%.3f of the plain size)" % (suffix, place, compressed, plain, size_share),
                ratio, "<= %.2f" % goal if goal else "", ratio <= goal if goal else None))
        return figures

    def _export_figure(self):
        spills = self._ten_hit_spills()
        digits = self._path("digits-realistic.jsonl")
        tables = self._path("digits-realistic.h5")
        environment = self._current.environment()

        def digitize():
            return wall(self._current.ardonel("digitize", spills, "-o", fresh(digits), "--quiet",
                                              "--jobs", "1", "--datacards",
                                              REALISTIC_DATACARDS), environment)

        def export():
            return wall(self._current.ardonel("export", digits, "-o", fresh(tables), "--quiet"),
                        environment)

        digitize()
        note("export to HDF5 and digitize --jobs 1, realistic datacards")
        exported, digitized = paired_medians([export, digitize], self._sizes.repeats)
        ratio = exported / digitized
        return Figure("export to HDF5 / digitize --jobs 1, realistic (%.3f s / %.3f s)"
                      % (exported, digitized), ratio, "<= %.2f" % EXPORT_RATIO_GOAL,
                      ratio <= EXPORT_RATIO_GOAL)

    def _cells_export_figure(self):
        """export of the cells of the spills against export of their digits
        alone, realistic datacards: the cells table, read natively as the
        others are, adds its own rows and no more."""
        spills = self._ten_hit_spills()
        environment = self._current.environment()
        exports = []
        for name, options in (("cells", ["--reconstruct"]), ("digits", [])):
            lines, tables = self._path(name + "-export.jsonl"), self._path(name + "-export.h5")
            wall(self._current.ardonel("digitize", spills, "-o", fresh(lines), "--quiet",
                                       "--datacards", REALISTIC_DATACARDS, *options),
                 environment)
            exports.append(self._export_run(lines, tables, environment))
        note("export of cells and export of digits, realistic datacards")
        cells, digits = paired_medians(exports, self._sizes.repeats)
        ratio = cells / digits
        return Figure("export of cells / export of digits, realistic (%.3f s / %.3f s)"
                      % (cells, digits), ratio, "<= %.2f" % CELLS_EXPORT_RATIO_GOAL,
                      ratio <= CELLS_EXPORT_RATIO_GOAL)

    def _export_run(self, lines, tables, environment):
        return lambda: wall(self._current.ardonel("export", lines, "-o", fresh(tables),
                                                  "--quiet"), environment)

    def _process_seconds(self, tree, spills):
        script = self._path("process_calls.py")
        with open(script, "w") as stream:
            stream.write(PROCESS_CALLS)
        with tempfile.TemporaryFile() as printed:
            measured([sys.executable, script, spills, str(self._sizes.process_spills)],
                     tree.environment(), stdout=printed)
            printed.seek(0)
            return float(printed.read())

    def _process_figure(self):
        spills = self._ten_hit_spills()
        note("process() of %d spills, %s and %s" % (self._sizes.process_spills,
                                                     self._current.name, self._baseline.name))
        current, baseline = paired_medians(
            [lambda: self._process_seconds(self._current, spills),
             lambda: self._process_seconds(self._baseline, spills)], self._sizes.repeats)
        ratio = current / baseline
        return Figure("process() of spill text, %s / %s (%.3f s / %.3f s)"
                      % (self._current.name, self._baseline.name, current, baseline),
                      ratio, "<= %.2f" % PROCESS_RATIO_GOAL, ratio <= PROCESS_RATIO_GOAL)

    def _peak_kilobytes(self, tree, spills):
        command = tree.ardonel("digitize", spills, "-o",
                               fresh(self._path("digits-memory.jsonl")), "--quiet", "--jobs", "1")
        return measured(command, tree.environment())[1]

    def _memory_figures(self):
        hits = self._sizes.memory_hits
        spills = self._files.spills(1, MEMORY_EVENTS, hits // MEMORY_EVENTS)
        note("peak memory of digitize --jobs 1 on a line of %d hits" % hits)
        current = self._peak_kilobytes(self._current, spills)
        baseline = self._peak_kilobytes(self._baseline, spills)
        ratio = current / baseline
        line_kilobytes = os.path.getsize(spills) / 1024.
        return [
            Figure("peak memory on a line of %d hits, %s / %s (%.0f MB / %.0f MB)"
                   % (hits, self._current.name, self._baseline.name, current / 1024.,
                      baseline / 1024.), ratio, "<= %.2f" % MEMORY_RATIO_GOAL,
                   ratio <= MEMORY_RATIO_GOAL),
            Figure("peak memory / line size, %s (line of %.0f MB)"
                   % (self._current.name, line_kilobytes / 1024.),
                   current / line_kilobytes, "4 + fixed", None)]


def parallel_floor_figure(single, workers, parallel, writing, digest):
    """--jobs 0 against the floor of a parallel run: the largest of the one
    job's time over the workers, one pass writing the output and one
    SHA-256 pass over it."""
    floor = max(single / workers, writing, digest)
    ratio = parallel / floor
    return Figure("digitize --jobs 0 (%d workers) / parallel floor, files in memory (%.3f s / "
                  "%.3f s: one job / %d workers %.3f s, writing the output %.3f s, its SHA-256 "
                  "%.3f s)" % (workers, parallel, floor, workers, single / workers, writing,
                               digest), ratio, "<= %.1f" % PARALLEL_FLOOR_GOAL,
                  ratio <= PARALLEL_FLOOR_GOAL)


def written_once(path, target):
    """The wall time of one pass writing the file at path to target, as
    cat does."""
    with open(target, "wb") as output:
        return measured(["cat", path], stdout=output)[0]


def silent_wall(command, environment=None, before=None):
    """The wall time of command, what it prints thrown away; before, if
    given, is called first, outside the time."""
    if before is not None:
        before()
    with open(os.devnull, "wb") as null:
        return measured(command, environment, stdout=null)[0]


def manifest_jobs(output):
    """The workers that the run which wrote output ran, from its manifest."""
    with open(output + ".manifest.json") as manifest:
        return json.load(manifest)["jobs"]


def synced_write_seconds(path, size):
    """How long the disk at path takes to write size bytes to a new file
    there and sync them, as a run does its output."""
    block = b"\0" * (1 << 20)
    start = time.time()
    with open(fresh(path), "wb") as stream:
        for _ in range(size // len(block) + 1):
            stream.write(block)
        stream.flush()
        os.fsync(stream.fileno())
    seconds = time.time() - start
    os.remove(path)
    return seconds


@contextlib.contextmanager
def in_memory_or(fallback):
    """A new folder in memory, removed afterwards, or fallback where there
    is none with room."""
    memory = memory_folder()
    try:
        yield memory or fallback
    finally:
        if memory is not None:
            shutil.rmtree(memory)


def memory_folder():
    """A new folder in memory (tmpfs at /dev/shm) with room for the scaling
    runs, or None where there is none."""
    try:
        room = os.statvfs(MEMORY_FILES)
        if room.f_bavail * room.f_frsize < MEMORY_ROOM_BYTES:
            return None
        return tempfile.mkdtemp(prefix="ardonel-speed-goals-", dir=MEMORY_FILES)
    except OSError:
        return None


def cpu_times():
    """The machine's CPU times so far (/proc/stat), None where there are
    none to read."""
    try:
        with open("/proc/stat") as stat:
            return [int(field) for field in stat.readline().split()[1:]]
    except (IOError, OSError, ValueError):
        return None


def stolen_share(before, after):
    """The share of the CPU time between two cpu_times() that the host of a
    virtual machine gave to others (steal, the eighth field): a scaling
    figure measured while it is high says as much of the host as of the
    run."""
    if before is None or after is None or len(after) < 8:
        return None
    spent = [end - start for start, end in zip(before, after)]
    total = sum(spent[:8])
    return spent[7] / total if total else None


def scaling_jobs():
    """The cores this process may run on less one, at most MAX_JOBS, at
    least 2."""
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    return max(2, min(MAX_JOBS, (cores or 1) - 1))


def load_text():
    """The machine's load averages: figures of whole processes measured on a
    busy machine say how busy it was as much as anything."""
    return "load average %.1f %.1f %.1f" % os.getloadavg()


def report(figures, quick, load_before):
    print("== Speed goals, whole processes%s" % (" (quick: small files, no meaning)"
                                                if quick else ""))
    print("%d cores; %s before the measurements, %s after"
          % (os.cpu_count() or 1, load_before, load_text()))
    width = max(len(figure.label) for figure in figures)
    for figure in figures:
        verdict = {True: "met", False: "NOT MET", None: ""}[figure.met]
        print("%-*s  %8.3f  goal %-9s %s" % (width, figure.label, figure.value, figure.goal,
                                             verdict))


def parse_options():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--modules", required=True, help="this tree's built modules")
    parser.add_argument("--runcontrol", required=True, help="this tree's run control")
    parser.add_argument("--baseline-modules", required=True)
    parser.add_argument("--baseline-runcontrol", required=True)
    parser.add_argument("--baseline-name", default="baseline")
    parser.add_argument("--json-limit", required=True, help="the json_limit program")
    parser.add_argument("--inputs", required=True, help="folder of the generated spill files")
    parser.add_argument("--quick", action="store_true")
    return parser.parse_args()


def main():
    options = parse_options()
    current = Tree("this tree", options.modules, options.runcontrol)
    baseline = Tree(options.baseline_name, options.baseline_modules,
                    options.baseline_runcontrol)
    sizes = QUICK if options.quick else FULL
    if not os.path.isdir(options.inputs):
        os.makedirs(options.inputs)
    work = tempfile.mkdtemp(prefix="ardonel-speed-goals-")
    try:
        goals = SpeedGoals(current, baseline, options.json_limit,
                           SpillFiles(current, options.inputs), sizes, work)
        load_before = load_text()
        report(goals.figures(), options.quick, load_before)
    except BenchFailure as failure:
        sys.stderr.write("speed goals: %s\n" % failure)
        return 1
    finally:
        shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
