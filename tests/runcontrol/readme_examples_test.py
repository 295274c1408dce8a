"""The README's examples run as printed. A code block that the line
`<!-- example: shell -->` or `<!-- example: python -->` precedes is run in a
temporary folder laid out as a clone (the launcher, share/, src/, the build
and .deps/ linked in): the shell blocks in README order in one folder, as a
reader who follows the text types them, on a terminal; the Python blocks
under Python 3 and Python 2.7. Every other block that holds a command must
be named in NOT_RUN, with the reason, so that a new example is either run or
excused."""
from __future__ import absolute_import

import collections
import io
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from runcontrol_support import REPOSITORY, on_a_terminal

README = os.path.join(REPOSITORY, "README.md")
MARK = re.compile(r"^<!-- example: (shell|python) -->$")
# The first lines of the command blocks that are not run, and why.
NOT_RUN = {
    "scripts/test": "the whole test suite, of which this test is a part",
    "# each task, TASK = 0 .. 99": "a job array of 100 tasks on a batch system",
    "ctest --test-dir build -R '^digitizer\\.'      # the digitizer's C++ tests":
        "runs the tests from inside the tests",
    "scripts/bench": "the benchmarks, minutes long",
    "./ardonel submit --slurm spills.jsonl --shards 8 -o digits.jsonl":
        "needs a Slurm cluster; test_slurm.py runs it on the tests' private one",
}
COMMAND_STARTS = ("./", "scripts/", "PYTHONPATH=", "ctest", "cmake", "import ", "from ", "#")
LINKED = ("ardonel", "share", "src", "build", ".deps")
PYTHONS = {
    "python3": ("/usr/bin/python3", {}),
    "python2.7": (os.path.join(REPOSITORY, ".deps", "python2.7", "usr", "bin", "python2.7"),
                  {"LD_LIBRARY_PATH": os.path.join(REPOSITORY, ".deps", "python2.7", "usr",
                                                   "lib", "x86_64-linux-gnu")}),
}

Block = collections.namedtuple("Block", ["kind", "section", "line", "text"])


def readme_blocks(lines):
    """Every code block of the README's lines (indented by four spaces after
    a blank line, or fenced), with the kind its marker names (None without
    one), its section and its line number."""
    blocks, section, marker, index = [], None, None, 0
    while index < len(lines):
        line = lines[index]
        if line.startswith("```"):
            end = lines.index("```", index + 1)
            blocks.append(Block(marker, section, index + 1, "\n".join(lines[index + 1:end])))
            marker, index = None, end + 1
            continue
        if line.startswith("    ") and index > 0 and not lines[index - 1].strip():
            end = index
            while end < len(lines) and (lines[end].startswith("    ") or not lines[end].strip()):
                end += 1
            text = "\n".join(code[4:] for code in lines[index:end]).strip("\n")
            blocks.append(Block(marker, section, index + 1, text))
            marker, index = None, end
            continue
        if line.startswith("## "):
            section = line[3:]
        if MARK.match(line):
            marker = MARK.match(line).group(1)
        elif line.strip():
            marker = None
        index += 1
    return blocks


def is_command(block):
    return block.text.startswith(COMMAND_STARTS)


class ReadmeExamplesTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        with io.open(README, encoding="utf-8") as readme:
            cls.blocks = readme_blocks(readme.read().splitlines())

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="ardonel-readme-")
        self.addCleanup(shutil.rmtree, self.folder)
        for name in LINKED:
            os.symlink(os.path.join(REPOSITORY, name), os.path.join(self.folder, name))

    def test_every_command_block_is_run_or_excused(self):
        unmarked = [block for block in self.blocks if block.kind is None and is_command(block)]
        first_lines = [block.text.splitlines()[0] for block in unmarked]
        self.assertEqual(set(first_lines), set(NOT_RUN),
                         "README command blocks neither marked to run nor in NOT_RUN")
        sections = set(block.section for block in self.blocks if block.kind)
        for section in ("Quick start", "Datacards", "Using the module from Python"):
            self.assertIn(section, sections)

    def test_the_shell_examples_run_in_order_in_one_folder(self):
        for block in self.blocks:
            if block.kind != "shell":
                continue
            status, shown = on_a_terminal(["bash", "-e", "-o", "pipefail", "-c", block.text],
                                          cwd=self.folder)
            self.assertEqual(status, 0, "README line %d (%s) failed with status %d:\n%s\n%s"
                             % (block.line, block.section, status, block.text, shown))
        self.assertTrue(os.path.isfile(os.path.join(self.folder, "digits.png")))

    def test_the_python_examples_run_under_both_interpreters(self):
        blocks = [block for block in self.blocks if block.kind == "python"]
        self.assertTrue(blocks)
        for tree, (interpreter, environment) in sorted(PYTHONS.items()):
            for block in blocks:
                script = os.path.join(self.folder, "example.py")
                with io.open(script, "w", encoding="utf-8") as stream:
                    stream.write(block.text + u"\n")
                variables = dict(os.environ, PYTHONPATH="build/%s:src/runcontrol" % tree,
                                 **environment)
                process = subprocess.Popen([interpreter, script], cwd=self.folder,
                                           env=variables, stdout=subprocess.PIPE,
                                           stderr=subprocess.STDOUT)
                output = process.communicate()[0].decode("utf-8", "replace")
                self.assertEqual(process.returncode, 0, "README line %d (%s) under %s:\n%s"
                                 % (block.line, block.section, tree, output))


class BlockReadingTest(unittest.TestCase):

    def test_marked_indented_and_fenced_blocks(self):
        lines = ["## One", "text", "", "<!-- example: shell -->", "", "    ./ardonel a",
                 "    ./ardonel b", "", "    more", "after", "", "    {\"json\": 1}", "",
                 "## Two", "<!-- example: python -->", "```", "import os", "```",
                 "   a list's line", ""]
        self.assertEqual(readme_blocks(lines), [
            Block("shell", "One", 6, "./ardonel a\n./ardonel b\n\nmore"),
            Block(None, "One", 12, "{\"json\": 1}"),
            Block("python", "Two", 16, "import os")])


if __name__ == "__main__":
    unittest.main()
