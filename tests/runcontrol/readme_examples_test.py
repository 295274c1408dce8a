"""The examples of the README, of every page of docs/ and of CONTRIBUTING.md
run as printed. A code block that the line `<!-- example: shell -->` or
`<!-- example: python -->` precedes is run in a temporary folder laid out as a
clone (the launcher, share/, src/, the build and .deps/ linked in): the
README's shell blocks in order in one folder, as a reader who follows the
quick start types them, on a terminal, then each page's shell blocks in order
in a copy of that folder, so that a page may use what the quick start made;
the Python blocks under Python 3 and Python 2.7. Every other block that holds
a command must be named in NOT_RUN, with the reason, so that a new example is
either run or excused. The README links every page, and every link of the
pages leads to a file of the checkout."""
from __future__ import absolute_import

import collections
import glob
import io
import os
import re
import shutil
import subprocess
import tempfile
import textwrap
import unittest

from runcontrol_support import REPOSITORY, on_a_terminal

README = "README.md"
MARK = re.compile(r"^<!-- example: (shell|python) -->$")
# A Markdown link's target, its anchor left out.
LINK = re.compile(r"\]\(([^)#\s]*)(?:#[^)\s]*)?\)")
# The first lines of the command blocks that are not run, and why.
NOT_RUN = {
    "scripts/test": "the whole test suite, of which this test is a part",
    "ctest --test-dir build -R '^digitizer\\.model\\.KLDigitMerger\\.ASumHeldAtTheIntLimitStaysThere$'":
        "runs tests from inside the tests",
    "cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DARDONEL_BENCHMARKS=ON":
        "an optimised build of its own, minutes long",
    "cmake -S . -B build-fuzz -DARDONEL_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++":
        "a clang build of its own, minutes long",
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
    """Every code block of a page's lines (indented by four spaces after a
    blank line, more within a list, or fenced), with the kind its marker
    names (None without one), its section and its line number."""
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
            text = textwrap.dedent("\n".join(lines[index:end])).strip("\n")
            blocks.append(Block(marker, section, index + 1, text))
            marker, index = None, end
            continue
        if line.startswith(("# ", "## ")):
            section = line.split(" ", 1)[1]
        if MARK.match(line):
            marker = MARK.match(line).group(1)
        elif line.strip():
            marker = None
        index += 1
    return blocks


def is_command(block):
    return block.text.startswith(COMMAND_STARTS)


def page_names():
    """The README first, then the pages of docs/, then the code guide: the
    paths from the top of the checkout."""
    pages = sorted(os.path.relpath(path, REPOSITORY)
                   for path in glob.glob(os.path.join(REPOSITORY, "docs", "*.md")))
    guide = ["CONTRIBUTING.md"] if os.path.isfile(os.path.join(REPOSITORY,
                                                               "CONTRIBUTING.md")) else []
    return [README] + pages + guide


def read_page(page):
    with io.open(os.path.join(REPOSITORY, page), encoding="utf-8") as stream:
        return stream.read()


def link_targets(text):
    """The targets of the Markdown links of text that lie in the checkout."""
    return [target for target in LINK.findall(text)
            if target and not re.match(r"^[a-z]+:", target)]


class ReadmeExamplesTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.pages = [(page, readme_blocks(read_page(page).splitlines())) for page in page_names()]

    def setUp(self):
        self.folder = self.clone_folder()
        for name in LINKED:
            os.symlink(os.path.join(REPOSITORY, name), os.path.join(self.folder, name))

    def clone_folder(self):
        folder = tempfile.mkdtemp(prefix="ardonel-readme-")
        self.addCleanup(shutil.rmtree, folder)
        return folder

    def blocks(self, kind):
        """(page, block) of every block of that kind, page after page."""
        return [(page, block) for page, blocks in self.pages for block in blocks
                if block.kind == kind]

    def test_every_command_block_is_run_or_excused(self):
        unmarked = [block for _, blocks in self.pages for block in blocks
                    if block.kind is None and is_command(block)]
        first_lines = [block.text.splitlines()[0] for block in unmarked]
        self.assertEqual(set(first_lines), set(NOT_RUN),
                         "command blocks neither marked to run nor in NOT_RUN")
        sections = set((page, block.section) for page, blocks in self.pages
                       for block in blocks if block.kind)
        for section in ((README, "Quick start"), ("docs/datacards.md", "Datacards"),
                        ("docs/python-api.md", "Using the module from Python")):
            self.assertIn(section, sections)

    def run_shell_blocks(self, page, folder):
        for block in (block for name, block in self.blocks("shell") if name == page):
            status, shown = on_a_terminal(["bash", "-e", "-o", "pipefail", "-c", block.text],
                                          cwd=folder)
            self.assertEqual(status, 0, "%s line %d (%s) failed with status %d:\n%s\n%s"
                             % (page, block.line, block.section, status, block.text, shown))

    def test_the_shell_examples_run_in_order_after_the_quick_start(self):
        self.run_shell_blocks(README, self.folder)
        self.assertTrue(os.path.isfile(os.path.join(self.folder, "digits.png")))
        shown = set(name for name, _ in self.blocks("shell"))
        for page in [name for name in page_names()[1:] if name in shown]:
            folder = os.path.join(self.clone_folder(), "clone")
            shutil.copytree(self.folder, folder, symlinks=True)
            self.run_shell_blocks(page, folder)

    def test_the_python_examples_run_under_both_interpreters(self):
        blocks = self.blocks("python")
        self.assertTrue(blocks)
        for tree, (interpreter, environment) in sorted(PYTHONS.items()):
            for page, block in blocks:
                script = os.path.join(self.folder, "example.py")
                with io.open(script, "w", encoding="utf-8") as stream:
                    stream.write(block.text + u"\n")
                variables = dict(os.environ, PYTHONPATH="build/%s:src/runcontrol" % tree,
                                 **environment)
                process = subprocess.Popen([interpreter, script], cwd=self.folder,
                                           env=variables, stdout=subprocess.PIPE,
                                           stderr=subprocess.STDOUT)
                output = process.communicate()[0].decode("utf-8", "replace")
                self.assertEqual(process.returncode, 0, "%s line %d (%s) under %s:\n%s"
                                 % (page, block.line, block.section, tree, output))

    def test_the_readme_links_every_page(self):
        linked = set(os.path.normpath(target) for target in link_targets(read_page(README)))
        self.assertEqual(set(page_names()[1:]) - linked, set())

    def test_every_link_leads_to_a_file_of_the_checkout(self):
        broken = []
        for page in page_names():
            folder = os.path.dirname(os.path.join(REPOSITORY, page))
            broken.extend("%s: %s" % (page, target) for target in link_targets(read_page(page))
                          if not os.path.exists(os.path.join(folder, target)))
        self.assertEqual(broken, [])


class BlockReadingTest(unittest.TestCase):

    def test_links_to_files_of_the_checkout(self):
        self.assertEqual(link_targets("[a](docs/a.md), [b](../b.md#part) and [c](https://c), "
                                      "[d](#here), `f(x)`"),
                         ["docs/a.md", "../b.md"])

    def test_marked_indented_and_fenced_blocks(self):
        lines = ["## One", "text", "", "<!-- example: shell -->", "", "    ./ardonel a",
                 "    ./ardonel b", "", "    more", "after", "", "    {\"json\": 1}", "",
                 "## Two", "<!-- example: python -->", "```", "import os", "```",
                 "   a list's line", "", "# Three", "<!-- example: shell -->", "",
                 "    ./ardonel c", "", "1. an item:", "", "       ./ardonel d",
                 "           --long", ""]
        self.assertEqual(readme_blocks(lines), [
            Block("shell", "One", 6, "./ardonel a\n./ardonel b\n\nmore"),
            Block(None, "One", 12, "{\"json\": 1}"),
            Block("python", "Two", 16, "import os"),
            Block("shell", "Three", 24, "./ardonel c"),
            Block(None, "Three", 28, "./ardonel d\n    --long")])


if __name__ == "__main__":
    unittest.main()
