"""What a run loads and waits for before its first spill: a plain
digitize leaves the parallel path and the other subcommands unloaded, and
the checkout's commit that git names for the manifest, asked for when the
run starts, is the one git gives, in a checkout with changes (named by
the digest of their diff) or without,
outside one, and without git; kept from an earlier run, it is the one git
would give in the checkout's state now."""
from __future__ import absolute_import

import errno
import hashlib
import json
import os
import platform
import re
import subprocess
import sys
import unittest

try:
    from StringIO import StringIO
except ImportError:
    from io import StringIO

from ardonel_run.command_line import argument_parser, parsed_options
from ardonel_run.input.compressed_files import standard_module
from ardonel_run.parallel.cpu_allotment import usable_cores
from ardonel_run.version import CheckoutCommit, checkout_commit, interpreter, version_text
from runcontrol_support import RunFolderTest

# Loaded only by the runs and subcommands that need them.
PARALLEL_PATH = ["multiprocessing", "ardonel_run.parallel.parallel_digitizer",
                 "ardonel_run.parallel.worker_lifetime"]
CORE_COUNT = ["ardonel_run.parallel.cpu_allotment"]
OTHER_SUBCOMMANDS = ["ardonel_run.kl.digit_plot", "ardonel_run.commands.plot",
                     "ardonel_run.commands.submit", "ardonel_run.commands.status",
                     "ardonel_run.batch.slurm_scheduler", "ardonel_run.commands.merge",
                     "ardonel_run.commands.check", "ardonel_run.kl.spill_generator",
                     "ardonel_run.commands.export", "ardonel_run.kl.digit_tables",
                     "ardonel_run.output.table_files", "ardonel_run.kl.digit_columns",
                     "ardonel_run.commands.tables_output"]
WATCHED = PARALLEL_PATH + CORE_COUNT + OTHER_SUBCOMMANDS
# What a run of one job on files of plain lines does without: the modules
# of other outputs, of copies and of terminals, and those that only they
# load, and the reconstruction's extension.
ONE_PLAIN_JOB_DOES_WITHOUT = ["shutil", "tempfile", "bz2", "lzma", "numbers", "queue",
                              "ardonel_run.output.compressed_members",
                              "ardonel_run.output.kernel_copy",
                              "ardonel_run.commands.progress_line",
                              "ardonel_run.input.part_digest",
                              "ardonel_run.input.json_members"]
if sys.version_info >= (3, 7):
    # Older interpreters have no hook that loads it when first asked for.
    ONE_PLAIN_JOB_DOES_WITHOUT.append("_KLCellReconstruction")

# Runs the run control in this interpreter, then names the watched modules
# it loaded.
LOADED_BY_A_RUN = """\
import json, sys
from ardonel_run.command_line import main
status = main(sys.argv[2:])
watched = json.loads(sys.argv[1])
sys.stdout.write(json.dumps([status, sorted(name for name in watched if name in sys.modules)]))
"""


def git(folder, *arguments):
    return subprocess.check_output(["git", "-C", folder, "-c", "user.name=Ardonel",
                                    "-c", "user.email=ardonel@localhost"] + list(arguments))


class LoadedModulesTest(RunFolderTest):

    def loaded_by(self, *arguments):
        """(exit status, the watched modules loaded) of a run."""
        return self.loaded_of(WATCHED, arguments)

    def loaded_of(self, watched, arguments):
        """(exit status, the modules of watched loaded) of a run."""
        output = subprocess.check_output([sys.executable, "-c", LOADED_BY_A_RUN,
                                          json.dumps(watched)] + list(arguments))
        status, loaded = json.loads(output.decode("utf-8"))
        return status, loaded

    def test_each_run_loads_only_the_paths_it_takes(self):
        spills = self.generate(spills=6)
        # A job per core on a machine of one core is a run of one job.
        per_core = (PARALLEL_PATH if usable_cores() > 1 else []) + CORE_COUNT
        # (what, options, the watched modules it loads); the cores cap any
        # --jobs but 1.
        runs = [("one job", ["--jobs", "1"], []),
                ("two jobs", ["--jobs", "2"], PARALLEL_PATH + CORE_COUNT),
                ("a job per core", ["--jobs", "0"], per_core)]
        for what, options, expected in runs:
            status, loaded = self.loaded_by("digitize", spills, "-o", self.path("digits.jsonl"),
                                            "--quiet", *options)
            self.assertEqual(status, 0, what)
            self.assertEqual(loaded, sorted(expected), what)

    def test_one_job_loads_the_compressor_of_its_output_alone(self):
        spills = self.generate(spills=2)
        member = "ardonel_run.output.compressed_members"
        # (output, the modules of ONE_PLAIN_JOB_DOES_WITHOUT it loads)
        outputs = [("digits.jsonl", []), ("digits.jsonl.gz", [member]),
                   ("digits.jsonl.bz2", ["bz2", member])]
        if standard_module("lzma") is not None:
            outputs.append(("digits.jsonl.xz", ["lzma", member]))
        for output, expected in outputs:
            status, loaded = self.loaded_of(ONE_PLAIN_JOB_DOES_WITHOUT, [
                "digitize", spills, "-o", self.path(output), "--quiet"])
            self.assertEqual((status, loaded), (0, sorted(expected)), output)


# Lines whose parse by the named subcommand's parser alone may differ from
# the whole parser's: help, errors that list the subcommands or name one
# not given first, the launcher's options, and runs.
PARSED_LINES = [[], ["--help"], ["-h", "digitize"], ["--python"], ["--python", "3"],
                ["--version"], ["--python", "3", "--version"], ["bogus"], ["foo", "digitize"],
                ["digitize", "--help"], ["digitize", "--bogus"], ["digitize", "--version"],
                ["--python", "2.8", "digitize"], ["check", "digitize", "--nope"],
                ["digitize", "check", "-o", "out.jsonl", "--jobs", "2"],
                ["--python=2.7", "generate", "-o", "-", "--spills", "3"], ["merge"],
                ["verify", "file", "extra"], ["status", "--help"]]


def parse_outcome(parse, line):
    """(the options or the exit status, what was printed) of parse(line)."""
    printed = StringIO()
    streams = sys.stdout, sys.stderr
    sys.stdout = sys.stderr = printed
    try:
        outcome = vars(parse(line))
    except SystemExit as stop:
        outcome = stop.code
    finally:
        sys.stdout, sys.stderr = streams
    return outcome, printed.getvalue()


class ParsedLineTest(unittest.TestCase):

    def test_the_named_subcommands_parser_parses_as_the_whole_one(self):
        for line in PARSED_LINES:
            self.assertEqual(parse_outcome(lambda words: parsed_options(words)[1], line),
                             parse_outcome(lambda words: argument_parser().parse_args(words),
                                           line), line)


class InterpreterTest(unittest.TestCase):

    def test_the_interpreter_as_platform_names_it(self):
        self.assertEqual(interpreter(), "%s %s" % (platform.python_implementation(),
                                                   platform.python_version()))
        self.assertTrue(version_text().endswith(", Python " + platform.python_version()))


class CheckoutTest(RunFolderTest):

    def checkout(self):
        """A git checkout in the test's folder with one commit of one file;
        its short commit."""
        checkout = self.path("checkout")
        os.mkdir(checkout)
        git(checkout, "init", "--quiet")
        self.write(os.path.join(checkout, "tracked.txt"), "first\n")
        git(checkout, "add", "tracked.txt")
        git(checkout, "commit", "--quiet", "-m", "first")
        return checkout, git(checkout, "rev-parse", "--short", "HEAD").decode("ascii").strip()

    def write(self, path, text):
        with open(path, "w") as stream:
            stream.write(text)


class CheckoutCommitTest(CheckoutTest):

    def test_the_commit_with_and_without_changes_to_tracked_files(self):
        checkout, commit = self.checkout()
        self.assertTrue(re.match("^[0-9a-f]{7,}$", commit), commit)
        self.assertEqual(CheckoutCommit(checkout).text(), commit)
        self.write(os.path.join(checkout, "untracked.txt"), "new\n")
        self.assertEqual(CheckoutCommit(checkout).text(), commit)
        versions = []
        for text in ("changed\n", "changed otherwise\n"):
            self.write(os.path.join(checkout, "tracked.txt"), text)
            diff = git(checkout, "diff", "HEAD", "--binary", "--no-color", "--no-ext-diff")
            expected = commit + "+changes." + hashlib.sha256(diff).hexdigest()[:12]
            self.assertEqual(CheckoutCommit(checkout).text(), expected)
            self.assertEqual(checkout_commit(checkout), expected)
            versions.append(expected)
        self.assertNotEqual(versions[0], versions[1])

    def test_no_commit_outside_a_checkout_before_a_first_commit_or_without_git(self):
        self.assertIsNone(CheckoutCommit(self.folder).text())
        unborn = self.path("unborn")
        os.mkdir(unborn)
        git(unborn, "init", "--quiet")
        self.assertIsNone(CheckoutCommit(unborn).text())
        checkout, _ = self.checkout()
        with GitHidden(self):
            self.assertIsNone(CheckoutCommit(checkout).text())

    def test_asked_once_and_waited_for_however_the_block_ends(self):
        checkout, commit = self.checkout()
        asked = CheckoutCommit(checkout)
        self.assertEqual((asked.text(), asked.text()), (commit, commit))
        with self.assertRaises(KeyError):
            with CheckoutCommit(checkout):
                raise KeyError("the run failed")
        self.assert_no_child_process()

    def assert_no_child_process(self):
        try:
            child = os.waitpid(-1, os.WNOHANG)
        except OSError as error:
            self.assertEqual(error.errno, errno.ECHILD)
            return
        self.fail("a child process is left: %r" % (child,))


class KeptCommitTest(CheckoutTest):
    """The text kept from an earlier run (only the run control's own
    checkout has a cache of its own: checkout_commit of another always
    asks git)."""

    def setUp(self):
        CheckoutTest.setUp(self)
        self.checkout_folder, _ = self.checkout()
        self.cache = self.path("kept-commit.json")

    def kept(self, settled_seconds=0):
        return CheckoutCommit(self.checkout_folder, self.cache, settled_seconds).text()

    def in_checkout(self, name):
        return os.path.join(self.checkout_folder, name)

    def test_each_change_of_the_checkout_asks_git_again(self):
        # Each change, one after the other, from a clean checkout, and
        # whether it changes what git gives.
        changes = [
            ("a tracked file edited to its size", True, lambda: self.write(
                self.in_checkout("tracked.txt"), "fresh\n")),
            ("an untracked .gitattributes made", True, lambda: self.write(
                self.in_checkout(".gitattributes"), "tracked.txt binary\n")),
            ("the edit staged", False, lambda: git(self.checkout_folder, "add", "tracked.txt")),
            ("a commit", True, lambda: git(self.checkout_folder, "commit", "--quiet", "-m",
                                           "second")),
            ("a tracked file removed", True, lambda: os.remove(self.in_checkout("tracked.txt"))),
            ("the file restored", True, lambda: git(self.checkout_folder, "checkout", "--",
                                                    "tracked.txt"))]
        before = checkout_commit(self.checkout_folder)
        self.assertEqual(self.kept(), before)
        for what, changes_text, change in changes:
            change()
            # Asked in the state changed, a kept text would be stale.
            with GitHidden(self):
                self.assertIsNone(self.kept(), what)
            expected = checkout_commit(self.checkout_folder)
            self.assertEqual(expected != before, changes_text, what)
            self.assertEqual(self.kept(), expected, what)
            with GitHidden(self):
                self.assertEqual(self.kept(), expected, what)
            before = expected

    def test_a_state_too_new_or_a_cache_unread_is_asked_of_git(self):
        expected = checkout_commit(self.checkout_folder)
        self.assertEqual(self.kept(settled_seconds=3600), expected)
        with GitHidden(self):
            self.assertIsNone(self.kept())
        for text in ("{", '{"format": 4}', "[1]", '{"format": 4, "paths": 3, "state": []}'):
            self.write(self.cache, text)
            self.assertEqual(self.kept(), expected, text)


class GitHidden(object):
    """A block that runs with git out of reach."""

    def __init__(self, test):
        self._test = test
        self._path = None

    def __enter__(self):
        self._path = os.environ["PATH"]
        os.environ["PATH"] = self._test.folder

    def __exit__(self, exception_type, exception, traceback):
        os.environ["PATH"] = self._path
        return False


if __name__ == "__main__":
    unittest.main()
