"""Bad inputs at the command line, one row each, grouped by where they enter:
spill content; datacards and --set; outputs and clobbering; signals and
workers; geometry. Each row gives the input (spill lines, files, options),
the exit status, a fragment of the message (on standard error, or in the
output's recorded errors when the run exits 3) and the output's line count
or NO_OUTPUT. Every row also checks that the run leaves its folder as it
found it but for the output, and its temporary folder empty: no .part file,
no spool or run folder."""
from __future__ import absolute_import

import collections
import errno
import fcntl
import json
import os
import pty
import resource
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import time
import unittest

from ardonel_run.commands.digitize import EXAMPLE_SPILLS
from ardonel_run.compat import to_bytes
from ardonel_run.kl.datacards import SHIPPED_DATACARDS, SHIPPED_GEOMETRY, load_datacards
from ardonel_run.run_errors import one_line
from runcontrol_support import ardonel_command, read_lines, read_terminal

NO_OUTPUT = None
RUN_SECONDS = 120
WORKERS_GONE_SECONDS = 5
DIGITIZE = ["digitize", "{input}", "-o", "{output}"]
QUIET = DIGITIZE + ["--quiet"]

# A row. spills: the lines of {input}, or None for the example spills;
# files: name -> bytes, ("private", bytes) for a file of mode 0600, or a
# ("link", name), ("symlink", target) or ("fifo",) in the folder;
# environment: variables for the run; scenario: how the run is made and
# what it meets (a plain run by default); check: a last look at the result.
Row = collections.namedtuple("Row", ["name", "spills", "options", "status", "message", "lines",
                                     "files", "environment", "scenario", "check"])
# What a run gave: its exit status, its standard error, and its files.
Result = collections.namedtuple("Result", ["status", "errors", "paths"])


def row(name, spills, options, status, message, lines, files=None, environment=None,
        scenario=None, check=None):
    return Row(name, spills, options, status, message, lines, files or {}, environment or {},
               scenario, check)


def _example_hit():
    with open(EXAMPLE_SPILLS) as examples:
        return json.loads(examples.readline())["mc_events"][0]["kl_hits"][0]


EXAMPLE_HIT = _example_hit()


def spill_line(kl_hits):
    return to_bytes(json.dumps({"mc_events": [{"kl_hits": kl_hits}]}, sort_keys=True))


def hit_with(member, value):
    """A spill of one event of one complete hit, but for member."""
    hit = dict(EXAMPLE_HIT)
    hit[member] = value
    return [spill_line([hit])]


def hit_error(message):
    return "Event 0, KL hit 0: " + message


def kl_hits_error(value):
    # Braces of the value are not the table's placeholders.
    text = value.replace("{", "{{").replace("}", "}}")
    return 'Event 0: "kl_hits" is %s, not an array at Ardonel::_process' % text


# Scenarios: each starts the run its own way and returns (status, errors).

def wait_for(process, seconds=RUN_SECONDS):
    """The exit status of process; kills it and fails after seconds."""
    deadline = time.time() + seconds
    while process.poll() is None:
        if time.time() > deadline:
            process.kill()
            process.wait()
            raise AssertionError("the run did not end within %d s" % seconds)
        time.sleep(0.02)
    return process.returncode


def start(test, command, environment, paths, **keywords):
    """The run, its standard output and error to files beside the row's
    folder unless keywords say otherwise."""
    opened = []
    for stream, path, mode in (("stderr", paths["stderr"], "wb"),
                               ("stdout", paths["stdout"], "wb"), ("stdin", os.devnull, "rb")):
        if stream not in keywords:
            opened.append(open(path, mode))
            keywords[stream] = opened[-1]
    try:
        return subprocess.Popen(command, env=environment, **keywords)
    finally:
        for stream in opened:
            stream.close()


def errors_of(paths):
    with open(paths["stderr"], "rb") as errors:
        return errors.read().decode("utf-8", "replace")


def plain(test, command, environment, paths):
    status = wait_for(start(test, command, environment, paths))
    return status, errors_of(paths)


def closing(descriptor):
    """The run starts with descriptor closed, as `>&-` does; spills for
    standard input come from {input}."""
    def scenario(test, command, environment, paths):
        with open(paths["input"], "rb") as spills:
            process = start(test, command, environment, paths, stdin=spills,
                            preexec_fn=lambda: os.close(descriptor))
        return wait_for(process), errors_of(paths)
    return scenario


def run_on_a_terminal(test, command, environment, paths, stream="stderr"):
    """(exit status, what the terminal showed) of the run, its stream
    ("stdout" or "stderr") a terminal."""
    terminal, run_side = pty.openpty()
    shown = []
    reader = threading.Thread(target=read_terminal, args=(terminal, shown))
    reader.start()
    try:
        process = start(test, command, environment, paths, **{stream: run_side})
    finally:
        os.close(run_side)
    status = wait_for(process)
    reader.join(RUN_SECONDS)
    os.close(terminal)
    return status, b"".join(shown)


def on_a_terminal(test, command, environment, paths):
    """Standard error is a terminal; what the run shows on it is returned."""
    status, shown = run_on_a_terminal(test, command, environment, paths)
    return status, shown.decode("utf-8", "replace")


def read_one_line(test, command, environment, paths):
    """As `| head -1`: the reader goes away after the first line."""
    process = start(test, command, environment, paths, stdout=subprocess.PIPE)
    test.assertTrue(process.stdout.readline())
    process.stdout.close()
    return wait_for(process), errors_of(paths)


def file_size_limit(size):
    """A full disk: files of the run cannot grow past size bytes."""
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))

    def scenario(test, command, environment, paths):
        return wait_for(start(test, command, environment, paths, preexec_fn=limit)), \
            errors_of(paths)
    return scenario


def children(pid):
    with open("/proc/%d/task/%d/children" % (pid, pid)) as listing:
        return [int(child) for child in listing.read().split()]


def alive(pid):
    """Whether pid runs; a zombie (an orphan not yet reaped) has ended."""
    try:
        with open("/proc/%d/stat" % pid) as status:
            return status.read().rsplit(")", 1)[1].split()[0] != "Z"
    except IOError:
        return False


def wait_until(condition, what, process, seconds=RUN_SECONDS):
    deadline = time.time() + seconds
    while not condition():
        if process.poll() is not None or time.time() > deadline:
            raise AssertionError("the run ended or took too long before %s" % what)
        time.sleep(0.01)


def part_written(paths):
    part = os.path.join(paths["folder"], ".out.jsonl.part")
    return os.path.exists(part) and os.path.getsize(part) > 0


def end_parent(test, process, signal_number, workers):
    """Sends signal_number to the run control; then each of its workers
    must be gone within WORKERS_GONE_SECONDS."""
    os.kill(process.pid, signal_number)
    status = wait_for(process)
    deadline = time.time() + WORKERS_GONE_SECONDS
    while any(alive(worker) for worker in workers) and time.time() < deadline:
        time.sleep(0.02)
    left = [worker for worker in workers if alive(worker)]
    for worker in left:
        os.kill(worker, signal.SIGKILL)
    test.assertEqual(left, [], "workers alive after their parent ended")
    return status


def signal_while_busy(signal_number, workers):
    """signal_number reaches the run control in mid-run, while its workers
    (0 for a run of one job) digitize and its output grows."""
    def scenario(test, command, environment, paths):
        process = start(test, command, environment, paths)
        wait_until(lambda: part_written(paths) and len(children(process.pid)) == workers,
                   "output and workers appeared", process)
        status = end_parent(test, process, signal_number, children(process.pid))
        return status, errors_of(paths)
    return scenario


def signal_while_workers_wait(signal_number):
    """The run reads spills from a pipe that stays open: its four workers
    wait on their control pipes when the run control is killed."""
    def scenario(test, command, environment, paths):
        process = start(test, command, environment, paths, stdin=subprocess.PIPE)
        with open(EXAMPLE_SPILLS, "rb") as examples:
            process.stdin.write(examples.read() * 10)
        process.stdin.flush()
        wait_until(lambda: os.listdir(paths["tmp"]) and len(children(process.pid)) == 4,
                   "the workers started", process)
        status = end_parent(test, process, signal_number, children(process.pid))
        process.stdin.close()
        return status, errors_of(paths)
    return scenario


def second_run_meanwhile(test, command, environment, paths):
    """A first run on the same output holds it, waiting for its spills on
    a pipe, while the row's run starts; then the first is given its spills
    and must complete."""
    first_paths = dict(paths, stdout=paths["stdout"] + ".first", stderr=paths["stderr"] + ".first")
    first = start(test, ardonel_command(["digitize", "-", "-o", paths["output"], "--quiet"]),
                  environment, first_paths, stdin=subprocess.PIPE)
    try:
        wait_until(lambda: part_locked(paths), "the first run took its output", first)
        status = wait_for(start(test, command, environment, paths))
        with open(paths["input"], "rb") as spills:
            first.stdin.write(spills.read())
        first.stdin.close()
        test.assertEqual(wait_for(first), 0, errors_of(first_paths))
    finally:
        if first.poll() is None:
            first.kill()
            first.wait()
    return status, errors_of(paths)


def part_locked(paths):
    """Whether a run holds the lock on the output's .part file, as the
    kernel lists it (trying the lock here could take it)."""
    try:
        inode = os.stat(os.path.join(paths["folder"], ".out.jsonl.part")).st_ino
    except OSError:
        return False
    with open("/proc/locks") as locks:
        held = [line.split() for line in locks]
    return any(fields[1] == "FLOCK" and fields[5].split(":")[-1] == str(inode)
               for fields in held)


def feeding_fifo(name, source, run=plain):
    """Runs (as run does) with the FIFO name in the row's folder fed
    source's bytes by a thread, as `<(cat source)` does."""
    def scenario(test, command, environment, paths):
        fifo = os.path.join(paths["folder"], name)
        with open(source, "rb") as stream:
            text = stream.read()
        writer = threading.Thread(target=_feed, args=(fifo, text))
        writer.start()
        try:
            return run(test, command, environment, paths)
        finally:
            writer.join()
    return scenario


def _feed(fifo, text):
    """Writes text into fifo once a reader has opened it, giving up after
    RUN_SECONDS (a run that never opens it must not hang the test)."""
    deadline = time.time() + RUN_SECONDS
    while True:
        try:
            descriptor = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            break
        except OSError as error:
            if error.errno != errno.ENXIO or time.time() > deadline:
                return
            time.sleep(0.01)
    flags = fcntl.fcntl(descriptor, fcntl.F_GETFL)
    fcntl.fcntl(descriptor, fcntl.F_SETFL, flags & ~os.O_NONBLOCK)
    try:
        while text:
            text = text[os.write(descriptor, text):]
    except OSError:
        pass
    os.close(descriptor)


def reading_fifo(name):
    """Runs with a thread reading what the run writes into the FIFO name,
    into the file "received" beside the row's folder."""
    def scenario(test, command, environment, paths):
        fifo = os.path.join(paths["folder"], name)
        reader = threading.Thread(target=_drain, args=(fifo, received_path(paths)))
        reader.daemon = True
        reader.start()
        result = plain(test, command, environment, paths)
        reader.join(RUN_SECONDS)
        return result
    return scenario


def received_path(paths):
    return os.path.join(paths["root"], "received")


def _drain(fifo, received):
    with open(fifo, "rb") as stream:
        text = stream.read()
    with open(received, "wb") as stream:
        stream.write(text)


# Checks of what a run gave, beyond the row's columns.

def reference_output(arguments):
    """The bytes a plain run writes on standard output."""
    process = subprocess.Popen(ardonel_command(arguments + ["--quiet"]), stdout=subprocess.PIPE)
    output, _ = process.communicate()
    assert process.returncode in (0, 3), arguments
    return output


def output_bytes(paths):
    with open(paths["output"], "rb") as stream:
        return stream.read()


def same_bytes_as_one_job_with_the_geometry_file(test, result, paths):
    test.assertEqual(output_bytes(result.paths),
                     reference_output(["digitize", paths["input"]]))


def same_digits_as(spills):
    def check(test, result, paths):
        reference_input = os.path.join(paths["root"], "reference.jsonl")
        with open(reference_input, "wb") as stream:
            stream.write(b"\n".join(spills) + b"\n")
        expected = json.loads(reference_output(["digitize", reference_input]).decode("utf-8"))
        written = json.loads(output_bytes(paths).decode("utf-8"))
        test.assertTrue(expected["recon_events"][0]["kl_event"]["kl_digits"]["kl"])
        test.assertEqual(written["recon_events"], expected["recon_events"])
    return check


def summary_line_keeps_the_whole_message(test, result, paths):
    recorded = json.loads(output_bytes(paths).decode("utf-8"))["errors"]["Ardonel"][0]
    test.assertIn("\n", recorded)
    lines = [line for line in result.errors.splitlines() if "Ardonel: " in line]
    test.assertEqual(lines, ["ardonel digitize: spill 0: Ardonel: " + one_line(recorded),
                             "ardonel digitize:   1 spill (first: spill 0): Ardonel: "
                             + one_line(recorded)])


def fifo_got_lines(count):
    def check(test, result, paths):
        fifo = os.path.join(paths["folder"], "digits.fifo")
        test.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
        test.assertEqual(len(read_lines(received_path(paths))), count)
    return check


def null_device_left_as_it_was(test, result, paths):
    """The device is still one, with no file beside it; the summary's
    manifest counts the lines written there, and has no digest of them."""
    test.assertTrue(stat.S_ISCHR(os.stat(os.devnull).st_mode))
    test.assertEqual([name for name in os.listdir(os.path.dirname(os.devnull))
                      if name.startswith((".null", "null."))], [])
    with open(os.path.join(paths["folder"], "summary.json")) as stream:
        written = json.load(stream)["manifest"]["output"]
    test.assertEqual((written["path"], written["lines"], written["sha256"]),
                     (os.devnull, 10, None))


def a_new_files_mode(test, result, paths):
    mask = os.umask(0)
    os.umask(mask)
    test.assertEqual(os.stat(paths["output"]).st_mode & 0o777, 0o666 & ~mask)
    test.assertEqual(output_bytes(paths), reference_output(["digitize", paths["input"]]))


def shipped_datacards_with(key, value):
    datacards = load_datacards(SHIPPED_DATACARDS)
    datacards[key] = value
    return to_bytes(json.dumps(datacards))


def shipped_geometry():
    with open(SHIPPED_GEOMETRY, "rb") as geometry:
        return geometry.read()


# The table. Rows whose recorded messages come from the digitizer itself
# (the hit members, "kl_hits", the NUL byte) need its own checks of spills.

SPILL_CONTENT = [
    row("a line that is not JSON, its message whole in the summary", [b"this is not JSON"],
        DIGITIZE, 3, "Failed to parse JSON text", 1, check=summary_line_keeps_the_whole_message),
    row("a NUL byte and garbage after the document", [b'{"mc_events": []}\x00garbage'],
        QUIET, 3, "Failed to parse JSON text", 1),
    row("a channel_id with Cell for cell", hit_with("channel_id", {"Cell": 3}), QUIET, 3,
        hit_error('"channel_id" has no "cell" at Ardonel::make_kl_digits'), 1),
    row("an empty channel_id", hit_with("channel_id", {}), QUIET, 3,
        hit_error('"channel_id" has no "cell" at Ardonel::make_kl_digits'), 1),
    row("a null cell", hit_with("channel_id", {"cell": None}), QUIET, 3,
        hit_error('"cell" of "channel_id" is null, not an integer'), 1),
    row("a fractional cell", hit_with("channel_id", {"cell": 3.9}), QUIET, 3,
        hit_error('"cell" of "channel_id" is 3.9, not an integer'), 1),
    row("a boolean cell", hit_with("channel_id", {"cell": True}), QUIET, 3,
        hit_error('"cell" of "channel_id" is true, not an integer'), 1),
    row("a whole cell written as a real", hit_with("channel_id", {"cell": 3.0}), QUIET, 0,
        None, 1, check=same_digits_as(hit_with("channel_id", {"cell": 3}))),
    row("a null energy", hit_with("energy_deposited", None), QUIET, 3,
        hit_error('"energy_deposited" is null, not a number'), 1),
    row("a boolean energy", hit_with("energy_deposited", True), QUIET, 3,
        hit_error('"energy_deposited" is true, not a number'), 1),
    row("kl_hits a number", [spill_line(5)], QUIET, 3, kl_hits_error("5"), 1),
    row("kl_hits a string", [spill_line("x")], QUIET, 3, kl_hits_error('"x"'), 1),
    row("kl_hits a boolean", [spill_line(True)], QUIET, 3, kl_hits_error("true"), 1),
    row("kl_hits null", [spill_line(None)], QUIET, 3, kl_hits_error("null"), 1),
    row("kl_hits an object", [spill_line({})], QUIET, 3, kl_hits_error("{}"), 1),
    row("a closed standard input", None, ["digitize", "-", "-o", "{output}"], 2,
        "cannot read standard input: it is closed", NO_OUTPUT, scenario=closing(0)),
    row("spills through a pipe, progress on a terminal", None,
        ["digitize", "{folder}/spills.fifo", "-o", "{output}"], 0,
        "10 spills, 50 events, 200 KL hits", 10, files={"spills.fifo": ("fifo",)},
        scenario=feeding_fifo("spills.fifo", EXAMPLE_SPILLS, run=on_a_terminal)),
]

DATACARDS = [
    row("NaN set on the command line", None, QUIET + ["--set", "KLpmtGain=NaN"], 2,
        "--set KLpmtGain=NaN: KLpmtGain is NaN, not a finite number", NO_OUTPUT),
    row("Infinity set on the command line", None, QUIET + ["--set", "KLquantumEff=Infinity"], 2,
        "KLquantumEff is Infinity, not a finite number", NO_OUTPUT),
    row("-Infinity set on the command line", None, QUIET + ["--set", "KLpmtGain=-Infinity"], 2,
        "KLpmtGain is -Infinity, not a finite number", NO_OUTPUT),
    row("a number too large for a double", None, QUIET + ["--set", "KLpmtGain=1e400"], 2,
        "KLpmtGain is Infinity, not a finite number", NO_OUTPUT),
    row("NaN inside a value set", None, QUIET + ["--set", "KLextra=[1.5,[2,NaN]]"], 2,
        "KLextra[1][1] is NaN, not a finite number", NO_OUTPUT),
    row("NaN in a datacards file", None, QUIET + ["--datacards", "{folder}/nan.json"], 2,
        "datacards {folder}/nan.json: KLlightGuideEff is NaN, not a finite number", NO_OUTPUT,
        files={"nan.json": shipped_datacards_with("KLlightGuideEff", float("nan"))}),
]

OUTPUTS = [
    row("the output is the input", None, ["digitize", "{input}", "-o", "{folder}/./spills.jsonl"],
        2, "output {folder}/./spills.jsonl is the same file as the input {input}", NO_OUTPUT),
    row("the output is a hard link to the input", None, ["digitize", "{input}", "-o",
                                                         "{folder}/linked.jsonl"],
        2, "output {folder}/linked.jsonl is the same file as the input {input}", NO_OUTPUT,
        files={"linked.jsonl": ("link", "spills.jsonl")}),
    row("the summary is the output", None, DIGITIZE + ["--summary-json", "{output}"], 2,
        "summary {output} is the same file as the output {output}", NO_OUTPUT),
    row("the log is the output", None, DIGITIZE + ["--log", "{output}"], 2,
        "log {output} is the same file as the output {output}", NO_OUTPUT),
    row("the output is a folder", None, ["digitize", "{input}", "-o", "{folder}"], 2,
        "output {folder} is a directory", NO_OUTPUT),
    row("the output's folder does not exist", None,
        ["digitize", "{input}", "-o", "{folder}/absent/out.jsonl"], 2,
        "cannot write output {folder}/absent/out.jsonl: No such file or directory", NO_OUTPUT),
    row("the summary's folder is a file", None, DIGITIZE + ["--summary-json", "{input}/s.json"],
        2, "cannot write summary {input}/s.json: Not a directory", NO_OUTPUT),
    row("a second run on an output being written", None, QUIET, 2,
        "another run is writing output {output}", 10, scenario=second_run_meanwhile),
    row("a .part file left by a killed run", None, QUIET, 0, None, 10,
        files={".out.jsonl.part": ("private", b"half a line of a killed run")},
        check=a_new_files_mode),
    row("a full disk", None, QUIET + ["--summary-json", "{folder}/summary.json"], 1,
        "cannot write output {output}: File too large", NO_OUTPUT,
        scenario=file_size_limit(40000)),
    row("a full disk with four workers", None, QUIET + ["--jobs", "4"], 1,
        "cannot write spool file {tmp}/ardonel-run-", NO_OUTPUT,
        scenario=file_size_limit(40000)),
    row("a temporary folder that is a file", None, QUIET + ["--jobs", "4"], 1,
        "cannot make the run's folder in {input}: Not a directory", NO_OUTPUT,
        environment={"TMPDIR": "{input}"}),
    row("a closed standard output", None, ["digitize", "{input}", "-o", "-"], 1,
        "cannot write standard output: it is closed", NO_OUTPUT, scenario=closing(1)),
    row("a closed standard error: the digitizer's messages stay out of the output",
        [b"this is not JSON"], ["digitize", "-", "-o", "{output}"], 3,
        "Failed to parse JSON text", 1, scenario=closing(2)),
    row("standard output read by head -1", None, ["digitize", "{long}"], 141, None, NO_OUTPUT,
        scenario=read_one_line),
    row("standard output read by head -1, four workers", None,
        ["digitize", "{long}", "--jobs", "4"], 141, None, NO_OUTPUT, scenario=read_one_line),
    row("an output that is a FIFO is written in place", None,
        ["digitize", "{input}", "-o", "{folder}/digits.fifo", "--quiet"], 0, None, NO_OUTPUT,
        files={"digits.fifo": ("fifo",)}, scenario=reading_fifo("digits.fifo"),
        check=fifo_got_lines(10)),
    row("an output that is the null device is written in place", None,
        ["digitize", "{input}", "-o", os.devnull, "--summary-json", "{folder}/summary.json",
         "--quiet"], 0, None, NO_OUTPUT, check=null_device_left_as_it_was),
]

LONG = ["digitize", "{long}", "-o", "{output}", "--summary-json", "{folder}/summary.json"]
SIGNALS = [
    row("the parent of four workers killed", None, LONG + ["--jobs", "4"], -signal.SIGKILL,
        None, NO_OUTPUT, scenario=signal_while_busy(signal.SIGKILL, 4)),
    row("the parent of four workers killed by SIGUSR1", None, LONG + ["--jobs", "4"],
        -signal.SIGUSR1, None, NO_OUTPUT, scenario=signal_while_busy(signal.SIGUSR1, 4)),
    row("the parent of four waiting workers killed", None,
        ["digitize", "-", "-o", "{output}", "--jobs", "4"], -signal.SIGKILL, None, NO_OUTPUT,
        scenario=signal_while_workers_wait(signal.SIGKILL)),
    row("a hang-up with four workers", None, LONG + ["--jobs", "4"], 129, None, NO_OUTPUT,
        scenario=signal_while_busy(signal.SIGHUP, 4)),
    row("a quit with four workers", None, LONG + ["--jobs", "4"], 131, None, NO_OUTPUT,
        scenario=signal_while_busy(signal.SIGQUIT, 4)),
    row("a hang-up with one job", None, LONG, 129, None, NO_OUTPUT,
        scenario=signal_while_busy(signal.SIGHUP, 0)),
    row("a quit with one job", None, LONG, 131, None, NO_OUTPUT,
        scenario=signal_while_busy(signal.SIGQUIT, 0)),
]

GEOMETRY = [
    row("a geometry through a pipe, two jobs", None,
        QUIET + ["--geometry", "{folder}/geometry.fifo", "--jobs", "2"], 0, None, 10,
        files={"geometry.fifo": ("fifo",)},
        scenario=feeding_fifo("geometry.fifo", SHIPPED_GEOMETRY),
        check=same_bytes_as_one_job_with_the_geometry_file),
    row("a geometry through a pipe, one job", None,
        QUIET + ["--geometry", "{folder}/geometry.fifo"], 0, None, 10,
        files={"geometry.fifo": ("fifo",)},
        scenario=feeding_fifo("geometry.fifo", SHIPPED_GEOMETRY),
        check=same_bytes_as_one_job_with_the_geometry_file),
    row("a missing geometry", None, QUIET + ["--geometry", "{folder}/absent.json"], 2,
        "cannot read geometry {folder}/absent.json: No such file or directory", NO_OUTPUT),
    row("a geometry that is not JSON, named as given", None,
        QUIET + ["--geometry", "{folder}/broken.json", "--jobs", "2"], 2,
        "Geometry file '{folder}/broken.json' is not JSON", NO_OUTPUT,
        files={"broken.json": b"{\n"}),
    row("the output is the geometry", None,
        ["digitize", "{input}", "-o", "{folder}/KL.json", "--geometry", "{folder}/KL.json"], 2,
        "output {folder}/KL.json is the same file as the geometry {folder}/KL.json", NO_OUTPUT,
        files={"KL.json": shipped_geometry()}),
    row("the output is the calibration file", None,
        ["digitize", "{input}", "-o", "{folder}/calibration.json",
         "--set", "KLcalibrationFilename={folder}/calibration.json"], 2,
        "output {folder}/calibration.json is the same file as the calibration file "
        "{folder}/calibration.json", NO_OUTPUT,
        files={"calibration.json": b'{"channels": []}'}),
]


def write_fixture(path, content):
    if not isinstance(content, tuple):
        with open(path, "wb") as stream:
            stream.write(content)
    elif content[0] == "fifo":
        os.mkfifo(path)
    elif content[0] == "private":
        write_fixture(path, content[1])
        os.chmod(path, 0o600)
    elif content[0] == "symlink":
        os.symlink(content[1], path)
    else:
        os.link(os.path.join(os.path.dirname(path), content[1]), path)


class RowRunner(unittest.TestCase):
    """Runs groups of rows, each in a folder of its own, and reports every
    row that fails, not only the first."""

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="ardonel-bad-inputs-")
        cls.long_input = os.path.join(cls.root, "long.jsonl")
        block = os.path.join(cls.root, "block.jsonl")
        subprocess.check_call(ardonel_command(["generate", "-o", block, "--spills", "250"]))
        with open(cls.long_input, "wb") as stream:
            stream.write(b"\n".join(read_lines(block) * 20) + b"\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    def run_rows(self, rows):
        failures = []
        for bad_input in rows:
            try:
                self.run_row(bad_input)
            except AssertionError as error:
                failures.append("%s: %s" % (bad_input.name, error))
        if failures:
            self.fail("%d of %d rows failed:\n%s" % (len(failures), len(rows),
                                                    "\n".join(failures)))

    def row_paths(self):
        root = tempfile.mkdtemp(prefix="row-", dir=self.root)
        paths = {"root": root, "folder": os.path.join(root, "files"),
                 "tmp": os.path.join(root, "tmp"), "long": self.long_input,
                 "stdout": os.path.join(root, "stdout"), "stderr": os.path.join(root, "stderr")}
        paths["input"] = os.path.join(paths["folder"], "spills.jsonl")
        paths["output"] = os.path.join(paths["folder"], "out.jsonl")
        os.mkdir(paths["folder"])
        os.mkdir(paths["tmp"])
        return paths

    def run_row(self, bad_input):
        paths = self.row_paths()
        if bad_input.spills is None:
            shutil.copy(EXAMPLE_SPILLS, paths["input"])
        else:
            write_fixture(paths["input"], b"\n".join(bad_input.spills) + b"\n")
        for name, content in sorted(bad_input.files.items()):
            write_fixture(os.path.join(paths["folder"], name), content)
        found = set(os.listdir(paths["folder"])) - set([".out.jsonl.part"])
        command = ardonel_command([option.format(**paths) for option in bad_input.options])
        environment = dict(os.environ, TMPDIR=paths["tmp"])
        environment.update((key, value.format(**paths))
                           for key, value in bad_input.environment.items())
        status, errors = (bad_input.scenario or plain)(self, command, environment, paths)
        result = Result(status, errors, paths)
        self.assertEqual(status, bad_input.status, "exit status %d, standard error:\n%s"
                         % (status, errors))
        self.check_message(bad_input, result)
        self.check_files(bad_input, found, paths)
        if bad_input.check:
            bad_input.check(self, result, paths)

    def check_message(self, bad_input, result):
        if bad_input.message is None:
            self.assertEqual(result.errors, "")
            return
        message = bad_input.message.format(**result.paths)
        if bad_input.status == 3:
            recorded = [error for line in read_lines(result.paths["output"])
                        for error in json.loads(line.decode("utf-8"))["errors"]["Ardonel"]]
            self.assertTrue(any(message in error for error in recorded), recorded)
            return
        self.assertIn(message, result.errors)
        if bad_input.status in (1, 2):
            self.assertEqual(len(result.errors.splitlines()), 1, result.errors)

    def check_files(self, bad_input, found, paths):
        """The folder holds what it held, and the output with its manifest
        iff one is expected (with the line count given); the temporary
        folder is empty."""
        output = os.path.basename(paths["output"])
        left = set(os.listdir(paths["folder"])) - set(["summary.json"])
        if bad_input.lines is NO_OUTPUT:
            self.assertEqual(left, found)
        else:
            self.assertEqual(left, found | set([output, output + ".manifest.json"]))
            self.assertEqual(len(read_lines(paths["output"])), bad_input.lines)
        if "summary.json" in os.listdir(paths["folder"]):
            self.assertIn(bad_input.status, (0, 3))
        self.assertEqual(os.listdir(paths["tmp"]), [])


class BadInputTest(RowRunner):
    """One test per group of rows."""

    def test_spill_content(self):
        self.run_rows(SPILL_CONTENT)

    def test_datacards_and_settings(self):
        self.run_rows(DATACARDS)

    def test_outputs_and_clobbering(self):
        self.run_rows(OUTPUTS)

    def test_signals_and_workers(self):
        self.run_rows(SIGNALS)

    def test_geometry(self):
        self.run_rows(GEOMETRY)


if __name__ == "__main__":
    unittest.main()
