"""./ardonel as a user runs it: help on every subcommand, the example run,
and the same bytes under Python 3 and Python 2.7."""
from __future__ import absolute_import

import os
import subprocess
import unittest

from runcontrol_support import REPOSITORY, RunFolderTest, read_lines

LAUNCHER = os.path.join(REPOSITORY, "ardonel")


def launch(arguments):
    process = subprocess.Popen([LAUNCHER] + arguments, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    output, errors = process.communicate()
    return process.returncode, output.decode("utf-8"), errors.decode("utf-8")


class LauncherTest(RunFolderTest):

    def test_help_with_examples_for_the_launcher_and_every_subcommand(self):
        for arguments in ([], ["digitize"], ["merge"], ["generate"], ["plot"]):
            status, output, _ = launch(arguments + ["--help"])
            self.assertEqual(status, 0, arguments)
            self.assertIn("example", output, arguments)
            self.assertIn("./ardonel ", output, arguments)

    def test_the_example_run_gives_the_same_bytes_under_both_interpreters(self):
        outputs = []
        for interpreter in (["--python", "3"], ["--python", "2.7"]):
            name = self.path("digits-%s.jsonl" % interpreter[1])
            status, _, errors = launch(interpreter + ["digitize", "-o", name])
            self.assertEqual(status, 0, errors)
            self.assertIn("example spills", errors)
            outputs.append(read_lines(name))
        self.assertEqual(len(outputs[0]), 10)
        self.assertEqual(outputs[0], outputs[1])

    def test_an_unknown_interpreter_is_a_usage_error(self):
        status, _, errors = launch(["--python", "3.9", "digitize"])
        self.assertEqual(status, 2)
        self.assertIn("--python", errors)


if __name__ == "__main__":
    unittest.main()
