"""The default datacards give, byte for byte, the digits committed in golden/:
whatever is added to the digitizer, a run that asks for none of it is the
run it was."""
from __future__ import absolute_import

import os
import unittest

from runcontrol_support import REPOSITORY, RunFolderTest

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")
EXAMPLE_SPILLS = os.path.join(REPOSITORY, "share", "examples", "spills.jsonl")


def golden_bytes(name):
    with open(os.path.join(GOLDEN, name), "rb") as stream:
        return stream.read()


class GoldenOutputTest(RunFolderTest):

    def assert_golden(self, input_path, golden_name, *options):
        output = self.digitize(input_path, "digits.jsonl", *options)
        with open(output, "rb") as stream:
            written = stream.read()
        # assertEqual on 100 kB of bytes would print them all.
        self.assertTrue(written == golden_bytes(golden_name),
                        "%s differs from golden/%s" % (" ".join(options) or "one job",
                                                       golden_name))

    def test_shipped_examples(self):
        self.assert_golden(EXAMPLE_SPILLS, "examples.digits.jsonl")

    def test_a_hundred_hits_per_event_with_one_job_and_with_three(self):
        spills = os.path.join(GOLDEN, "hits100.jsonl")
        self.assert_golden(spills, "hits100.digits.jsonl")
        self.assert_golden(spills, "hits100.digits.jsonl", "--jobs", "3")


if __name__ == "__main__":
    unittest.main()
