"""What a hostile folder, a hand-edited run or a careless user can do to a
run, one row each: the reproducer, the exit status, the message and the
files left, with the machinery of the bad-input rows. Grouped by what the
attack goes for."""
from __future__ import absolute_import

import os
import pty
import pwd
import stat
import subprocess
import sys
import threading
import unittest

from runcontrol_support import read_terminal
from test_bad_inputs import (NO_OUTPUT, QUIET, RUN_SECONDS, RowRunner, a_new_files_mode,
                             errors_of, part_written, plain, reference_output, row, start,
                             wait_for, wait_until)

# What a planted link or file may point at, and runs of two users.

PRECIOUS = b"a file of the user's own, not to be lost"
OTHER_USER = "nobody"
# The file that a planted link or name points at: the user's, private.
PLANTED_TARGET = {"precious": ("private", PRECIOUS)}
DIGITS = ["digitize", "{input}", "-o", "{folder}/digits.jsonl", "--quiet"]


def other_user():
    """(uid, gid) of OTHER_USER, or None where there is no such user."""
    try:
        entry = pwd.getpwnam(OTHER_USER)
    except KeyError:
        return None
    return entry.pw_uid, entry.pw_gid


def chowned(names, then=plain):
    """Runs as then does, the row's files names given to OTHER_USER first,
    mode 0666: writable by the run, but not its user's."""
    def scenario(test, command, environment, paths):
        uid, gid = other_user()
        for name in names:
            path = os.path.join(paths["folder"], name)
            os.chown(path, uid, gid)
            os.chmod(path, 0o666)
        return then(test, command, environment, paths)
    return scenario


def interpreter_for(uid, gid):
    """An interpreter of this version that the user uid can start: this one,
    or the system's where this one lies in a folder closed to others."""
    candidates = [sys.executable, "/usr/bin/python%d.%d" % sys.version_info[:2]]
    for candidate in candidates:
        try:
            if subprocess.call([candidate, "-c", "pass"], preexec_fn=dropping_to(uid, gid)) == 0:
                return candidate
        except OSError:
            pass
    return None


def dropping_to(uid, gid):
    def drop():
        os.setgroups([])
        os.setgid(gid)
        os.setuid(uid)
    return drop


def as_other_user(kept_by_runner=None):
    """The run as OTHER_USER, in a folder and temporary folder of its own:
    its files are its own but for the names of kept_by_runner, which stay the
    files of the test's user (root), in the mode each is given."""
    kept = kept_by_runner or {}

    def scenario(test, command, environment, paths):
        uid, gid = other_user()
        interpreter = interpreter_for(uid, gid)
        if interpreter is None:
            raise unittest.SkipTest("no Python %d.%d that %s can start"
                                    % (sys.version_info[:2] + (OTHER_USER,)))
        for folder in (os.path.dirname(paths["root"]), paths["root"]):
            os.chmod(folder, 0o711)
        for folder in (paths["folder"], paths["tmp"]):
            os.chown(folder, uid, gid)
            for name in os.listdir(folder):
                path = os.path.join(folder, name)
                if name in kept:
                    os.chmod(path, kept[name])
                else:
                    os.lchown(path, uid, gid)
        process = start(test, [interpreter] + command[1:], environment, paths,
                        preexec_fn=dropping_to(uid, gid))
        return wait_for(process), errors_of(paths)
    return scenario


def left_as_it_was(link_name):
    """precious holds its bytes with its mode 0600, link_name is still the
    planted link or name, and no digits.jsonl appeared."""
    def check(test, result, paths):
        precious = os.path.join(paths["folder"], "precious")
        with open(precious, "rb") as stream:
            test.assertEqual(stream.read(), PRECIOUS)
        test.assertEqual(stat.S_IMODE(os.stat(precious).st_mode), 0o600)
        planted = os.path.join(paths["folder"], link_name)
        if os.path.islink(planted):
            test.assertEqual(os.readlink(planted), "precious")
        else:
            test.assertTrue(os.path.samefile(planted, precious))
        test.assertFalse(os.path.lexists(os.path.join(paths["folder"], "digits.jsonl")))
    return check


def others_file_left_as_it_was(name, mode):
    def check(test, result, paths):
        path = os.path.join(paths["folder"], name)
        with open(path, "rb") as stream:
            test.assertEqual(stream.read(), PRECIOUS)
        test.assertEqual(stat.S_IMODE(os.stat(path).st_mode), mode)
        test.assertNotEqual(os.stat(path).st_uid, os.stat(paths["folder"]).st_uid)
    return check


def written_on_standard_output_through(link, target):
    """The run's standard output holds the digits, and link is still a
    link to target, with nothing new beside it."""
    def check(test, result, paths):
        with open(paths["stdout"], "rb") as stream:
            test.assertEqual(stream.read(), reference_output(["digitize", paths["input"]]))
        still_a_link(link.format(**paths), target)(test, result, paths)
    return check


def still_a_link(link, target):
    def check(test, result, paths):
        test.assertEqual(os.readlink(link), target)
        folder, name = os.path.split(link)
        test.assertFalse(os.path.lexists(os.path.join(folder, "." + name + ".part")))
        test.assertFalse(os.path.lexists(link + ".manifest.json"))
    return check


def part_replaced_meanwhile(test, command, environment, paths):
    """While the run writes its output, its .part file is moved away and a
    link to precious put in its place, as another user could in a folder
    open to all; the moved file is removed once the run has ended."""
    process = start(test, command, environment, paths)
    wait_until(lambda: part_written(paths), "the output was written", process)
    part = os.path.join(paths["folder"], ".out.jsonl.part")
    moved = os.path.join(paths["folder"], "moved-away")
    os.rename(part, moved)
    os.symlink("precious", part)
    status = wait_for(process)
    os.remove(moved)
    return status, errors_of(paths)


def precious_kept_and_no_output(test, result, paths):
    precious = os.path.join(paths["folder"], "precious")
    with open(precious, "rb") as stream:
        test.assertEqual(stream.read(), PRECIOUS)
    test.assertEqual(stat.S_IMODE(os.stat(precious).st_mode), 0o600)
    test.assertFalse(os.path.lexists(paths["output"]))


def standard_output_on_a_terminal(test, command, environment, paths):
    """Standard output is a terminal; what it shows is kept in the file
    "shown" beside the row's folder."""
    terminal, run_side = pty.openpty()
    shown = []
    reader = threading.Thread(target=read_terminal, args=(terminal, shown))
    reader.start()
    try:
        process = start(test, command, environment, paths, stdout=run_side)
    finally:
        os.close(run_side)
    status = wait_for(process)
    reader.join(RUN_SECONDS)
    os.close(terminal)
    with open(os.path.join(paths["root"], "shown"), "wb") as stream:
        stream.write(b"".join(shown))
    return status, errors_of(paths)


def the_terminal_showed_the_digits(test, result, paths):
    with open(os.path.join(paths["root"], "shown"), "rb") as stream:
        shown = stream.read()
    # The terminal shows each line break as a carriage return and a break.
    test.assertEqual(shown.replace(b"\r\n", b"\n"),
                     reference_output(["digitize", paths["input"]]))


def part_refused(role, path, part, refusal):
    return "cannot write %s {folder}/%s: {folder}/%s %s" % (role, path, part, refusal)


LINK_REFUSED = "is a symbolic link"
NOT_OWNED = "is not a regular file owned by you"

# Planted links, and outputs that resolve into a stream or a device.
TURNED_OUTPUTS = [
    row("a link planted at the output's .part file", None, DIGITS, 2,
        part_refused("output", "digits.jsonl", ".digits.jsonl.part", LINK_REFUSED), NO_OUTPUT,
        files=dict(PLANTED_TARGET, **{".digits.jsonl.part": ("symlink", "precious")}),
        check=left_as_it_was(".digits.jsonl.part")),
    row("a link planted at the manifest's .part file", None, DIGITS, 2,
        part_refused("manifest", "digits.jsonl.manifest.json",
                     ".digits.jsonl.manifest.json.part", LINK_REFUSED), NO_OUTPUT,
        files=dict(PLANTED_TARGET, **{".digits.jsonl.manifest.json.part":
                                      ("symlink", "precious")}),
        check=left_as_it_was(".digits.jsonl.manifest.json.part")),
    row("a link planted at the summary's .part file", None,
        DIGITS + ["--summary-json", "{folder}/summary.json"], 2,
        part_refused("summary", "summary.json", ".summary.json.part", LINK_REFUSED), NO_OUTPUT,
        files=dict(PLANTED_TARGET, **{".summary.json.part": ("symlink", "precious")}),
        check=left_as_it_was(".summary.json.part")),
    row("a link planted at the .part file of generate's output", None,
        ["generate", "-o", "{folder}/generated.jsonl", "--spills", "2", "-q"], 2,
        part_refused("output", "generated.jsonl", ".generated.jsonl.part", LINK_REFUSED),
        NO_OUTPUT,
        files=dict(PLANTED_TARGET, **{".generated.jsonl.part": ("symlink", "precious")}),
        check=left_as_it_was(".generated.jsonl.part")),
    row("a dangling link planted at the output's .part file", None, DIGITS, 2,
        part_refused("output", "digits.jsonl", ".digits.jsonl.part", LINK_REFUSED), NO_OUTPUT,
        files={".digits.jsonl.part": ("symlink", "absent")},
        check=lambda test, result, paths: test.assertFalse(
            os.path.lexists(os.path.join(paths["folder"], "absent")))),
    row("a hard link to the user's file planted at the output's .part file", None, DIGITS, 2,
        part_refused("output", "digits.jsonl", ".digits.jsonl.part",
                     "is also the name of another file (a hard link)"), NO_OUTPUT,
        files={".digits.jsonl.part": ("private", PRECIOUS),
               "precious": ("link", ".digits.jsonl.part")},
        check=left_as_it_was(".digits.jsonl.part")),
    row("a FIFO planted at the output's .part file", None, DIGITS, 2,
        part_refused("output", "digits.jsonl", ".digits.jsonl.part", NOT_OWNED), NO_OUTPUT,
        files={".digits.jsonl.part": ("fifo",)}),
    row("a link planted at the log", None, QUIET + ["--log", "{folder}/run.log"], 2,
        "cannot write log {folder}/run.log: {folder}/run.log is a symbolic link", NO_OUTPUT,
        files=dict(PLANTED_TARGET, **{"run.log": ("symlink", "precious")}),
        check=left_as_it_was("run.log")),
    row("a link put at the .part file while the run writes it", None,
        ["digitize", "{long}", "-o", "{output}", "--quiet"], 1,
        "cannot write output {output}: {folder}/.out.jsonl.part was replaced while the run "
        "wrote it", NO_OUTPUT, files=PLANTED_TARGET, scenario=part_replaced_meanwhile,
        check=precious_kept_and_no_output),
    row("an output that is a link to /proc/self/fd/1", None, DIGITS, 0, None, NO_OUTPUT,
        files={"digits.jsonl": ("symlink", "/proc/self/fd/1")},
        check=written_on_standard_output_through("{folder}/digits.jsonl", "/proc/self/fd/1")),
    row("an output of /proc/self/fd/1 that is a terminal", None,
        ["digitize", "{input}", "-o", "/proc/self/fd/1", "--quiet"], 0, None, NO_OUTPUT,
        scenario=standard_output_on_a_terminal, check=the_terminal_showed_the_digits),
    row("an output of /dev/stdout", None, ["digitize", "{input}", "-o", "/dev/stdout", "--quiet"],
        0, None, NO_OUTPUT,
        check=written_on_standard_output_through("/dev/stdout", "/proc/self/fd/1")),
    row("an output of /dev/stdin, open for reading only", None,
        ["digitize", "{input}", "-o", "/dev/stdin", "--quiet"], 2,
        "cannot write output /dev/stdin: it is open for reading only", NO_OUTPUT,
        check=still_a_link("/dev/stdin", "/proc/self/fd/0")),
]

# Rows with files of two users, made as root; the run drops to OTHER_USER
# where its permissions are what the row is about.
TURNED_OUTPUTS_AS_ANOTHER_USER = [
    row("a .part file of another user's, writable by all", None, DIGITS, 2,
        part_refused("output", "digits.jsonl", ".digits.jsonl.part", NOT_OWNED), NO_OUTPUT,
        files={".digits.jsonl.part": PRECIOUS}, scenario=chowned([".digits.jsonl.part"]),
        check=others_file_left_as_it_was(".digits.jsonl.part", 0o666)),
    row("a link to the user's file planted at the .part file", None, DIGITS, 2,
        part_refused("output", "digits.jsonl", ".digits.jsonl.part", LINK_REFUSED), NO_OUTPUT,
        files=dict(PLANTED_TARGET, **{".digits.jsonl.part": ("symlink", "precious")}),
        scenario=as_other_user(), check=left_as_it_was(".digits.jsonl.part")),
    row("a .part file of another user's, writable by the run", None, DIGITS, 2,
        part_refused("output", "digits.jsonl", ".digits.jsonl.part", NOT_OWNED), NO_OUTPUT,
        files={".digits.jsonl.part": PRECIOUS},
        scenario=as_other_user(kept_by_runner={".digits.jsonl.part": 0o666}),
        check=others_file_left_as_it_was(".digits.jsonl.part", 0o666)),
    row("a .part file of another user's that the run cannot write", None, DIGITS, 2,
        part_refused("output", "digits.jsonl", ".digits.jsonl.part", NOT_OWNED), NO_OUTPUT,
        files={".digits.jsonl.part": PRECIOUS},
        scenario=as_other_user(kept_by_runner={".digits.jsonl.part": 0o644}),
        check=others_file_left_as_it_was(".digits.jsonl.part", 0o644)),
    row("the .part file of the user's own killed run is taken over", None, QUIET, 0, None, 10,
        files={".out.jsonl.part": ("private", b"half a line of a killed run")},
        scenario=as_other_user(), check=a_new_files_mode),
]

# Manifests that must tell runs apart, and hand-edited manifests and run folders.
MANIFESTS_AND_RUN_FOLDERS = [
]

# Readers that take only what they can hold: compressed, duplicated, unbounded.
STRICT_READERS = [
]

# Datacards of a whole chain, and inputs no detector can give.
SHARED_DATACARDS_AND_SANITY = [
]

# The log a failed run leaves.
LOGS = [
]

# One manner for every subcommand.
SUBCOMMAND_MANNERS = [
]


class TrustAttackTest(RowRunner):
    """One test per group of rows."""

    def test_turned_outputs(self):
        self.run_rows(TURNED_OUTPUTS)

    @unittest.skipUnless(os.geteuid() == 0 and other_user() is not None,
                         "making files of user %s and running as it needs root and the user"
                         % OTHER_USER)
    def test_turned_outputs_as_another_user(self):
        self.run_rows(TURNED_OUTPUTS_AS_ANOTHER_USER)

    def test_manifests_and_run_folders(self):
        self.run_rows(MANIFESTS_AND_RUN_FOLDERS)

    def test_strict_readers(self):
        self.run_rows(STRICT_READERS)

    def test_shared_datacards_and_sanity(self):
        self.run_rows(SHARED_DATACARDS_AND_SANITY)

    def test_logs(self):
        self.run_rows(LOGS)

    def test_subcommand_manners(self):
        self.run_rows(SUBCOMMAND_MANNERS)


if __name__ == "__main__":
    unittest.main()
