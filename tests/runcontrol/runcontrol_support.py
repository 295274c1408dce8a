"""Running the run control as a user does, in a folder of its own."""
from __future__ import absolute_import

import json
import os
import pty
import shutil
import subprocess
import sys
import tempfile
import unittest

REPOSITORY = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                           os.pardir, os.pardir))


def ardonel_command(arguments):
    return [sys.executable, "-m", "ardonel_run"] + list(arguments)


def run_ardonel(arguments, stdin=None, cwd=None):
    """(exit status, standard output, standard error) of the run control."""
    process = subprocess.Popen(ardonel_command(arguments), stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd)
    output, errors = process.communicate(stdin)
    return process.returncode, output, errors.decode("utf-8", "replace")


def on_a_terminal(command, cwd=None, env=None):
    """(exit status, what a terminal on standard output and error showed) of
    command, as a user who types it sees them."""
    terminal, run_side = pty.openpty()
    with open(os.devnull, "rb") as no_input:
        process = subprocess.Popen(command, stdin=no_input, stdout=run_side, stderr=run_side,
                                   cwd=cwd, env=env)
    os.close(run_side)
    # Read here, not in a thread: a thread that is still winding down when
    # the next command forks can leave the child (Python 2.7 runs code
    # between fork and exec) waiting for ever on a lock of the allocator.
    shown = []
    read_terminal(terminal, shown)
    process.wait()
    os.close(terminal)
    return process.returncode, b"".join(shown).decode("utf-8", "replace")


def read_terminal(terminal, shown):
    """Appends to shown what the pseudo-terminal terminal shows, until its
    run side is closed everywhere."""
    while True:
        try:
            text = os.read(terminal, 65536)
        except OSError:  # EIO once every writer has closed its side
            return
        if not text:
            return
        shown.append(text)


def read_lines(path):
    with open(path, "rb") as stream:
        return stream.read().splitlines()


def documents(path):
    return [json.loads(line.decode("utf-8")) for line in read_lines(path)]


def run_identity_of(output):
    """The identity that submit records for the run that wrote output, from
    output's manifest."""
    with open(output + ".manifest.json") as stream:
        manifest = json.load(stream)
    return {"version": manifest["version"], "seed": manifest["seed"],
            "range": manifest["range"], "datacards": manifest["datacards"],
            "input": {"size": manifest["input"]["size"],
                      "sha256": manifest["input"]["sha256"]}}


class RunFolderTest(unittest.TestCase):
    """A test with a temporary folder for its files."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="ardonel-runcontrol-")
        self.addCleanup(shutil.rmtree, self.folder)

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, text):
        """Writes text to the folder's file name; returns its path."""
        with open(self.path(name), "w") as stream:
            stream.write(text)
        return self.path(name)

    def ardonel(self, *arguments, **keywords):
        """Runs the run control; fails the test unless it exits with the
        expected status (0 by default). Returns (standard output, standard
        error)."""
        expected = keywords.pop("status", 0)
        status, output, errors = run_ardonel(arguments, **keywords)
        self.assertEqual(status, expected, "exit status %d, standard error:\n%s"
                         % (status, errors))
        return output, errors

    def generate(self, name="spills.jsonl", spills=12, events=3, hits=4, seed=5):
        self.ardonel("generate", "-o", self.path(name), "--spills", str(spills),
                     "--events", str(events), "--hits", str(hits), "--seed", str(seed))
        return self.path(name)

    def long_input(self, copies):
        """A file of copies of 50 generated spills, long enough that a run
        is still busy when the test acts on it."""
        block = read_lines(self.generate(spills=50, events=10, hits=10))
        with open(self.path("long.jsonl"), "wb") as stream:
            for _ in range(copies):
                stream.write(b"\n".join(block) + b"\n")
        return self.path("long.jsonl")

    def digitize(self, input_path, name, *options, **keywords):
        """Digitizes quietly into the folder; returns the output's path."""
        self.ardonel("digitize", input_path, "-o", self.path(name), "--quiet", *options,
                     **keywords)
        return self.path(name)

    def files(self):
        return sorted(os.listdir(self.folder))
