"""The batch route on one node against one run: the tasks of a submitted run
of N shards (./ardonel digitize --shard K/N --jobs 0, as shard.sh runs them),
N at once with one core each as Slurm's --cpus-per-task=1 places them, then
their merge on the two cores its job asks for; against one ./ardonel digitize --jobs 0 on the same N cores.
The scheduler's own latency (its queue, its start of each task) is left out:
the commands run as submit and the tasks would run them, the input's digests
of the submit included. Prints the ratio of the two
walls (goal: 2 at most), min, median and max of paired runs, and the two
phases of the batch route.

  PYTHONPATH=build/python3:src/runcontrol python3 bench/batch_route.py \\
      [--spills 4000] [--events 20] [--hits 10] [--shards 8] [--repeats 5]
      [--merge-cores 2] [--folder DIR]
"""
from __future__ import absolute_import, division, print_function

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

from ardonel_run.input.part_digest import file_and_part_digests

PHASES = ("one --jobs 0 run", "submit's digests", "shards", "merge")


def run_control(arguments):
    return [sys.executable, "-m", "ardonel_run"] + arguments


def pinned(cores):
    """A preexec_fn that confines the child to cores."""
    return lambda: os.sched_setaffinity(0, cores)


def single_run_seconds(spills, output, cores):
    start = time.time()
    subprocess.check_call(run_control(["digitize", spills, "-o", output, "--jobs", "0", "-q",
                                       "--force"]), preexec_fn=pinned(cores))
    return time.time() - start


def batch_route_seconds(spills, folder, cores, merge_cores):
    """(the submit's digests' wall, the shards' wall, the merge's wall): the
    input's digests as submit takes them, every shard at once, shard K on
    core K, then the merge on merge_cores cores."""
    shards = [os.path.join(folder, "shard.%03d.jsonl" % shard) for shard in range(len(cores))]
    start = time.time()
    size, whole, parts = file_and_part_digests(spills, len(cores))
    digests_done = time.time()
    tasks = [subprocess.Popen(run_control(["digitize", spills, "--shard",
                                           "%d/%d" % (shard, len(cores)), "--jobs", "0",
                                           "--recorded-errors-ok", "-q", "--force", "-o",
                                           path, "--input-digest",
                                           "%d:%s:%s" % (size, whole, parts[shard])]),
                              preexec_fn=pinned([core]))
             for shard, (path, core) in enumerate(zip(shards, cores))]
    if any(task.wait() for task in tasks):
        raise SystemExit("a shard failed")
    shards_done = time.time()
    subprocess.check_call(run_control(["merge", "-q"] + shards + [
        "-o", os.path.join(folder, "merged.jsonl")]), preexec_fn=pinned(cores[:merge_cores]))
    return digests_done - start, shards_done - digests_done, time.time() - shards_done


def spread(values):
    values = sorted(values)
    return values[0], values[len(values) // 2], values[-1]


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--spills", type=int, default=4000)
    parser.add_argument("--events", type=int, default=20)
    parser.add_argument("--hits", type=int, default=10)
    parser.add_argument("--shards", type=int, default=8)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--merge-cores", type=int, default=2,
                        help="the merge's cores: submit asks for 2, or the tasks' "
                             "--cpus-per-task when more (default: 2)")
    parser.add_argument("--folder", help="where the files go (default: a temporary folder; "
                        "/dev/shm keeps the disk out of the figure)")
    options = parser.parse_args()
    available = sorted(os.sched_getaffinity(0))
    if len(available) < options.shards:
        raise SystemExit("%d shards need as many cores; this process may use %d"
                         % (options.shards, len(available)))
    cores = available[:options.shards]
    folder = tempfile.mkdtemp(prefix="ardonel-batch-route-", dir=options.folder)
    try:
        spills = os.path.join(folder, "spills.jsonl")
        subprocess.check_call(run_control(
            ["generate", "-o", spills, "--spills", str(options.spills), "--events",
             str(options.events), "--hits", str(options.hits)]))
        single_output = os.path.join(folder, "single.jsonl")
        single_run_seconds(spills, single_output, cores)  # warms the page cache
        walls = dict((name, []) for name in PHASES)
        ratios = []
        for _ in range(options.repeats):
            single = single_run_seconds(spills, single_output, cores)
            phases = batch_route_seconds(spills, folder, cores, options.merge_cores)
            ratios.append(sum(phases) / single)
            for name, wall in zip(PHASES, (single,) + phases):
                walls[name].append(wall)
        with open(single_output, "rb") as one, \
                open(os.path.join(folder, "merged.jsonl"), "rb") as merged:
            if one.read() != merged.read():
                raise SystemExit("the merged output differs from the single run's")
        print("%d spills of %d events x %d hits, %.0f MB; %d shards on cores %s, the merge "
              "on %d; load %s"
              % (options.spills, options.events, options.hits,
                 os.path.getsize(spills) / 1e6, options.shards, cores, options.merge_cores,
                 " ".join("%.1f" % load for load in os.getloadavg())))
        print("batch route / one --jobs 0 run (goal <= 2): min %.2f, median %.2f, max %.2f"
              % spread(ratios))
        for name in PHASES:
            print("  %-17s wall s: min %.2f, median %.2f, max %.2f" % ((name,) +
                                                                     spread(walls[name])))
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
