"""The shipped workflow example (share/examples/Snakefile) run by Debian's
snakemake: its shards and merge give the bytes of one run. Skipped where
snakemake is not installed."""
from __future__ import absolute_import

import os
import stat
import subprocess
import sys
import unittest

from runcontrol_support import REPOSITORY, RunFolderTest, read_lines

SNAKEFILE = os.path.join(REPOSITORY, "share", "examples", "Snakefile")
# The run control under this interpreter, as the workflow's ardonel.
RUN_CONTROL = """#!/bin/sh
exec %s -m ardonel_run "$@"
"""


def snakemake_found():
    try:
        with open(os.devnull, "wb") as null:
            return subprocess.call(["snakemake", "--version"], stdout=null, stderr=null) == 0
    except OSError:
        return False


@unittest.skipUnless(snakemake_found(), "snakemake is not installed (Debian's snakemake)")
class SnakemakeExampleTest(RunFolderTest):

    def test_the_workflow_gives_the_bytes_of_one_run(self):
        spills = self.generate(spills=13)
        ardonel = self.path("ardonel")
        with open(ardonel, "w") as stream:
            stream.write(RUN_CONTROL % sys.executable)
        os.chmod(ardonel, os.stat(ardonel).st_mode | stat.S_IXUSR)
        with open(self.path("snakemake.log"), "wb") as log:
            status = subprocess.call(
                ["snakemake", "-s", SNAKEFILE, "--cores", "3", "--config", "ardonel=" + ardonel,
                 "input=" + spills, "output=" + self.path("digits.jsonl"), "shards=3",
                 "digitize_options=--seed 6"], stdout=log, stderr=log, cwd=self.folder)
        with open(self.path("snakemake.log"), "rb") as log:
            self.assertEqual(status, 0, log.read().decode("utf-8", "replace"))
        self.assertEqual(sorted(os.listdir(self.path("digits.jsonl.shards")))[:2],
                         ["shard.000.jsonl", "shard.000.jsonl.manifest.json"])
        single = self.digitize(spills, "single.jsonl", "--seed", "6")
        self.assertEqual(read_lines(self.path("digits.jsonl")), read_lines(single))
