"""Throughput of ./ardonel digitize as whole processes: spills per second for
several --jobs, against the module's own process calls on the same spills in
one process. Run by scripts/bench with the optimised tree on PYTHONPATH."""
from __future__ import absolute_import, division, print_function

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import nebu
from ardonel_run.kl.datacards import SHIPPED_DATACARDS, load_datacards


def run_control(arguments):
    return [sys.executable, "-m", "ardonel_run"] + arguments


def best_wall_time(command, repeats):
    times = []
    for _ in range(repeats):
        start = time.time()
        subprocess.check_call(command)
        times.append(time.time() - start)
    return min(times)


def process_calls_time(lines, repeats):
    """The least time of the module's process calls alone over lines."""
    digitizer = nebu.Ardonel()
    digitizer.birth(json.dumps(load_datacards(SHIPPED_DATACARDS)))
    times = []
    for _ in range(repeats):
        start = time.time()
        for line in lines:
            digitizer.process(line)
        times.append(time.time() - start)
    return min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--spills", type=int, default=1200)
    parser.add_argument("--events", type=int, default=10)
    parser.add_argument("--hits", type=int, default=10)
    parser.add_argument("--jobs", type=int, nargs="+", default=[1, 2, 4])
    parser.add_argument("--repeats", type=int, default=3)
    options = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="ardonel-throughput-")
    try:
        spills = os.path.join(folder, "spills.jsonl")
        subprocess.check_call(run_control(
            ["generate", "-o", spills, "--spills", str(options.spills),
             "--events", str(options.events), "--hits", str(options.hits)]))
        with open(spills, "rb") as stream:
            lines = stream.read().splitlines()
        baseline = process_calls_time(lines, options.repeats)
        print("%d spills of %d events x %d KL hits; %d cores" % (
            options.spills, options.events, options.hits, os.cpu_count() or 1))
        print("process calls alone, one process: %.1f spills/s" % (options.spills / baseline))
        single = None
        for jobs in options.jobs:
            wall = best_wall_time(run_control(
                ["digitize", spills, "-o", os.path.join(folder, "digits.jsonl"), "--quiet",
                 "--jobs", str(jobs)]), options.repeats)
            single = single or (wall if jobs == 1 else None)
            line = "digitize --jobs %d: %.1f spills/s, whole process" % (
                jobs, options.spills / wall)
            if jobs == 1:
                line += "; %.2f x the process calls' time" % (wall / baseline)
            elif single:
                line += "; speed-up %.2f (%.2f x %d)" % (single / wall, single / wall / jobs, jobs)
            print(line)
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
