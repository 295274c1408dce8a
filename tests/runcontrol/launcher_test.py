"""./ardonel as a user runs it: help on every subcommand, the example run,
the same bytes under Python 3 and Python 2.7, the interpreter in the
launcher's place, and the changed sources that make it build first."""
from __future__ import absolute_import

import fcntl
import os
import shutil
import subprocess
import time
import unittest

from runcontrol_support import REPOSITORY, RunFolderTest, read_lines

LAUNCHER = os.path.join(REPOSITORY, "ardonel")
STAMPS = {"3": "py3", "2.7": "py2"}
START_SECONDS = 600


def launch(arguments):
    process = subprocess.Popen([LAUNCHER] + arguments, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    output, errors = process.communicate()
    return process.returncode, output.decode("utf-8"), errors.decode("utf-8")


class LauncherTest(RunFolderTest):

    @classmethod
    def setUpClass(cls):
        # Builds now, if the sources have changed, so that the tests see the
        # messages of a ready launcher.
        status, _, errors = launch(["--version"])
        assert status == 0, errors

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

    def test_the_run_control_takes_the_launchers_place(self):
        """A kill or a batch system's cancel of ./ardonel must reach the run
        control itself: the launcher execs it, holding no lock, whether it
        builds first, waits for another launcher's build, or neither."""
        for version in ("3", "2.7"):
            stamp = os.path.join(REPOSITORY, "build", ".launcher-built-" + STAMPS[version])
            for path in ("builds", "waits", "starts"):
                if path != "starts" and os.path.exists(stamp):
                    os.utime(stamp, (0, 0))  # Older than the sources: a build is due.
                with open(os.path.join(REPOSITORY, "build", ".launcher.lock"), "w") as lock:
                    if path == "waits":
                        fcntl.flock(lock, fcntl.LOCK_EX)
                    process = subprocess.Popen(
                        [LAUNCHER, "--python", version, "digitize", "-", "--quiet"],
                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    if path == "waits":
                        # Another launcher's build ends while this one waits for it.
                        self.wait_for_child(process, "flock")
                        os.utime(stamp, None)
                self.assert_interpreter_in_place(process, (version, path))
                _, errors = process.communicate(b"")
                self.assertEqual(process.returncode, 0, errors)

    def wait_for_child(self, process, name):
        deadline = time.time() + START_SECONDS
        while name not in [_executable(child) for child in _children(process.pid)]:
            self.assertIsNone(process.poll())
            self.assertLess(time.time(), deadline)
            time.sleep(0.01)

    def assert_interpreter_in_place(self, process, case):
        deadline = time.time() + START_SECONDS
        while "python" not in _executable(process.pid):
            for child in _children(process.pid):
                self.assertNotIn("python", _executable(child), "%s: the launcher stays the "
                                 "parent of the run control" % (case,))
            self.assertIsNone(process.poll(), case)
            self.assertLess(time.time(), deadline, case)
            time.sleep(0.01)
        held = [_link(os.path.join("/proc/%d/fd" % process.pid, descriptor))
                for descriptor in os.listdir("/proc/%d/fd" % process.pid)]
        self.assertFalse([name for name in held if name.endswith(".launcher.lock")], case)

    def test_python_is_taken_anywhere_on_the_line(self):
        for arguments in (["--python", "2.7", "--version"], ["--version", "--python=2.7"]):
            status, output, errors = launch(arguments)
            self.assertEqual(status, 0, errors)
            self.assertTrue(output.startswith("ardonel 0.2.0 (git "), output)
            self.assertIn(", Python 2.7.", output)
        digits = self.path("digits.jsonl")
        status, _, errors = launch(["digitize", "-o", digits, "--quiet", "--python", "2.7"])
        self.assertEqual(status, 0, errors)
        status, _, errors = launch(["plot", digits, "--python", "2.7", "-o",
                                    self.path("digits.png")])
        self.assertEqual(status, 2)
        self.assertIn("this is Python 2.7", errors)

    def test_a_bare_launcher_prints_the_help_and_generate_says_what_it_wrote(self):
        status, output, errors = launch([])
        self.assertEqual((status, errors), (0, ""))
        self.assertIn("usage: ardonel", output)
        self.assertIn("examples:", output)
        status, output, errors = launch(["generate", "-o", self.path("spills.jsonl"),
                                         "--spills", "4", "--events", "2"])
        self.assertEqual((status, output), (0, ""))
        self.assertEqual(errors, "ardonel generate: 4 spills of 2 events, 10 KL hits each, "
                         "seed 1, in %s\n" % self.path("spills.jsonl"))
        self.assertEqual(len(read_lines(self.path("spills.jsonl"))), 4)

    def test_first_use_sets_up_and_builds_only_what_python_3_needs(self):
        """In a fresh copy of the sources: no Python 2.7, no tests, and so no
        GoogleTest or Benchmark looked for."""
        clone = self.path("clone")
        os.mkdir(clone)
        for name in ("ardonel", "CMakeLists.txt", "cmake", "scripts", "src", "share"):
            source = os.path.join(REPOSITORY, name)
            copy = shutil.copytree if os.path.isdir(source) else shutil.copy2
            copy(source, os.path.join(clone, name))
        process = subprocess.Popen([os.path.join(clone, "ardonel"), "--version"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        output, errors = process.communicate()
        self.assertEqual(process.returncode, 0, errors)
        self.assertTrue(output.decode("utf-8").startswith("ardonel 0.2.0, Python 3."))
        self.assertIn(b"building the digitizer for py3", errors)
        with open(os.path.join(clone, "build", "CMakeCache.txt")) as cache:
            settings = cache.read()
        self.assertIn("ARDONEL_PYTHON_FLAVOURS:STRING=py3\n", settings)
        self.assertIn("ARDONEL_TESTS:BOOL=OFF\n", settings)
        for absent in ("GTest_DIR", "benchmark_DIR", "Python2_EXECUTABLE"):
            self.assertNotIn(absent, settings)
        self.assertFalse(os.path.exists(os.path.join(clone, ".deps")))
        self.assertEqual(sorted(name for name in os.listdir(os.path.join(clone, "build"))
                                if name.startswith("python")), ["python3"])
        listed = subprocess.check_output([os.path.join(clone, "scripts", "setup"), "--runtime",
                                          "py3", "--list"]).decode("utf-8")
        self.assertEqual(listed, "debian: cmake g++ make libjsoncpp-dev libsimdjson-dev "
                                 "libclhep-dev python3-dev python3-matplotlib "
                                 "python3-scipy\n")
        everything = subprocess.check_output([os.path.join(clone, "scripts", "setup"),
                                              "--list"]).decode("utf-8")
        for package in ("libgtest-dev", "libbenchmark-dev", "clang", "python2.7"):
            self.assertIn(package, everything)

    def test_an_unknown_interpreter_is_a_usage_error(self):
        status, _, errors = launch(["--python", "3.9", "digitize"])
        self.assertEqual(status, 2)
        self.assertIn("--python", errors)


class SourceCheckTest(RunFolderTest):
    """Which changed files make the launcher build before the run: a copy
    of it in a checkout of a few files, whose build it announces (and then
    fails, with no CMake project there)."""

    FILES = ["src/digitizer/model/Model.cc", "src/digitizer/.clang-tidy",
             "src/runcontrol/ardonel_run/version.py", "cmake/Dependencies.cmake",
             "CMakeLists.txt", "scripts/setup", "docs/benchmarks.md"]

    def test_sources_newer_than_the_build_and_only_they_start_one(self):
        # (the file made newer than the last build, whether a build is due)
        cases = [("src/digitizer/model/Model.cc", True), ("src/digitizer/.clang-tidy", True),
                 ("cmake/Dependencies.cmake", True), ("CMakeLists.txt", True),
                 ("scripts/setup", True), ("src/runcontrol/ardonel_run/version.py", False),
                 ("docs/benchmarks.md", False), (None, False)]
        for index, (changed, build_due) in enumerate(cases):
            checkout = self.checkout(str(index), changed)
            process = subprocess.Popen([os.path.join(checkout, "ardonel"), "--version"],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       env=dict(os.environ, PYTHONPATH=""))
            _, errors = process.communicate()
            self.assertEqual("setting up and building" in errors.decode("utf-8"), build_due,
                             (changed, errors))

    def checkout(self, name, changed):
        """A checkout of FILES and the launcher, built at a time after all
        of them but changed, when given, made after it."""
        checkout = self.path(name)
        for path in self.FILES + ["build/.launcher-built-py3"]:
            folder = os.path.join(checkout, os.path.dirname(path))
            if not os.path.isdir(folder):
                os.makedirs(folder)
            open(os.path.join(checkout, path), "w").close()
        shutil.copy(LAUNCHER, os.path.join(checkout, "ardonel"))
        built = time.time() - 100
        for folder, _, files in os.walk(checkout):
            for path in [folder] + [os.path.join(folder, name) for name in files]:
                os.utime(path, (built - 10, built - 10))
        os.utime(os.path.join(checkout, "build", ".launcher-built-py3"), (built, built))
        if changed is not None:
            os.utime(os.path.join(checkout, changed), (built + 10, built + 10))
        return checkout


def _link(path):
    """Where a descriptor's link points; "" for one closed meanwhile, as the
    starting interpreter opens and closes files."""
    try:
        return os.readlink(path)
    except OSError:
        return ""


def _executable(pid):
    try:
        return os.path.basename(os.readlink("/proc/%d/exe" % pid))
    except OSError:
        return ""


def _children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as listing:
            return [int(child) for child in listing.read().split()]
    except IOError:
        return []


if __name__ == "__main__":
    unittest.main()
