"""The shipped workflow example (share/examples/Snakefile) run by Debian's
snakemake: its shards and merge give the bytes of one run. Skipped where
snakemake is not installed."""
from __future__ import absolute_import

import os
import stat
import subprocess
import sys
import unittest

from ardonel_run.batch.job_scripts import quote
from runcontrol_support import REPOSITORY, RunFolderTest, read_lines

SNAKEFILE = os.path.join(REPOSITORY, "share", "examples", "Snakefile")
# The run control under this interpreter, as the workflow's ardonel.
RUN_CONTROL = """#!/bin/sh
%sexec %s -m ardonel_run "$@"
"""
# snakemake runs under Python 3, without the home of the interpreter under test.
SNAKEMAKE_ENVIRONMENT = dict((name, value) for name, value in os.environ.items()
                             if name != "PYTHONHOME")


def snakemake_found():
    try:
        with open(os.devnull, "wb") as null:
            return subprocess.call(["snakemake", "--version"], stdout=null, stderr=null,
                                   env=SNAKEMAKE_ENVIRONMENT) == 0
    except OSError:
        return False


def run_control_script():
    home = os.environ.get("PYTHONHOME")
    return RUN_CONTROL % ("export PYTHONHOME=%s\n" % quote(home) if home else "",
                          quote(sys.executable))


@unittest.skipUnless(snakemake_found(), "snakemake is not installed (Debian's snakemake)")
class SnakemakeExampleTest(RunFolderTest):

    def test_the_workflow_gives_the_bytes_of_one_run(self):
        spills = self.generate(spills=13)
        ardonel = self.path("ardonel")
        with open(ardonel, "w") as stream:
            stream.write(run_control_script())
        os.chmod(ardonel, os.stat(ardonel).st_mode | stat.S_IXUSR)
        with open(self.path("snakemake.log"), "wb") as log:
            status = subprocess.call(
                ["snakemake", "-s", SNAKEFILE, "--cores", "3", "--config", "ardonel=" + ardonel,
                 "input=" + spills, "output=" + self.path("digits.jsonl"), "shards=3",
                 "digitize_options=--seed 6"], stdout=log, stderr=log, cwd=self.folder,
                env=SNAKEMAKE_ENVIRONMENT)
        with open(self.path("snakemake.log"), "rb") as log:
            self.assertEqual(status, 0, log.read().decode("utf-8", "replace"))
        self.assertEqual(sorted(os.listdir(self.path("digits.jsonl.shards")))[:2],
                         ["shard.000.jsonl", "shard.000.jsonl.manifest.json"])
        single = self.digitize(spills, "single.jsonl", "--seed", "6")
        self.assertEqual(read_lines(self.path("digits.jsonl")), read_lines(single))
