"""The run control's parts that the end-to-end runs do not show: the spill
seeds, the progress line, the spill source and the merge."""
from __future__ import absolute_import

import io
import json
import os
import threading
import time
import unittest

from ardonel_run.commands.digitize import job_count
from ardonel_run.commands.merge import interleaved
from ardonel_run.commands.module_log import HIDDEN_LOG_BYTES, ModuleLog
from ardonel_run.commands.progress_line import ProgressLine
from ardonel_run.input import padded_lines, spill_source
from ardonel_run.input.padded_lines import PADDING_BYTES, LineTooLong, read_lines, read_span
from ardonel_run.input.read_ahead import ReadAhead
from ardonel_run.input.spill_source import SpillRange, SpillSource
from ardonel_run.output.failure_messages import (DISTINCT_LISTED, DISTINCT_SHOWN, DISTINCT_TRACKED,
                                                 FailureMessages)
from ardonel_run.output.output_appender import OutputAppender
from ardonel_run.output.output_selection import OutputSelection, member_names
from ardonel_run.run_errors import RunFailure, UsageError
from ardonel_run.spill_seeds import spill_seed
from runcontrol_support import RunFolderTest


# The engine takes seeds from 0 to this.
ENGINE_LARGEST_SEED = 900000000


class SpillSeedTest(unittest.TestCase):

    def test_the_spills_of_a_run_get_distinct_seeds_in_the_engine_range(self):
        for run_seed in (0, 1, 2, 12345, -1, 2 ** 70):
            seeds = [spill_seed(run_seed, index) for index in range(200000)]
            self.assertEqual(len(set(seeds)), len(seeds))
            self.assertTrue(all(0 <= seed <= ENGINE_LARGEST_SEED for seed in seeds))

    def test_neighbouring_run_seeds_give_unrelated_sequences(self):
        first = [spill_seed(1, index) for index in range(1000)]
        second = set(spill_seed(2, index) for index in range(1000))
        self.assertLess(len(second.intersection(first)), 3)
        self.assertNotEqual(spill_seed(1, 1) - spill_seed(1, 0),
                            spill_seed(2, 1) - spill_seed(2, 0))


class RecordingStream(object):

    def __init__(self):
        self.written = []

    def write(self, text):
        self.written.append(text)

    def flush(self):
        pass

    def getvalue(self):
        return "".join(self.written)


class JobCountTest(unittest.TestCase):

    @unittest.skipUnless(hasattr(os, "sched_setaffinity"), "no processor affinity here")
    def test_zero_jobs_means_one_per_core_this_process_may_use(self):
        cores = os.sched_getaffinity(0)
        self.addCleanup(os.sched_setaffinity, 0, cores)
        os.sched_setaffinity(0, [min(cores)])
        self.assertEqual(job_count(0), 1)
        self.assertEqual(job_count(3), 3)

    @unittest.skipUnless(hasattr(os, "sched_setaffinity"), "no processor affinity here")
    def test_at_most_four_jobs_per_core_this_process_may_use(self):
        cores = os.sched_getaffinity(0)
        self.addCleanup(os.sched_setaffinity, 0, cores)
        os.sched_setaffinity(0, sorted(cores)[:1])
        self.assertEqual(job_count(4), 4)
        with self.assertRaises(UsageError) as raised:
            job_count(5)
        self.assertEqual(str(raised.exception), "--jobs 5 is more than 4 per core the run may "
                                                "use: at most 4 on its 1 core")
        if len(cores) > 1:
            os.sched_setaffinity(0, sorted(cores)[:2])
            self.assertEqual(job_count(8), 8)
            self.assertRaises(UsageError, job_count, 9)


class FakeClock(object):

    def __init__(self):
        self.now = 100.0

    def __call__(self):
        return self.now


class ProgressLineTest(unittest.TestCase):

    def test_shows_done_of_total_and_the_rate_at_most_four_times_a_second(self):
        stream, clock = RecordingStream(), FakeClock()
        progress = ProgressLine(stream, total=40, clock=clock)
        clock.now += 2.0
        progress.update(10)
        clock.now += 0.1
        progress.update(11)
        self.assertEqual(stream.getvalue(), "\r\x1b[K10/40 spills, 5.0 spills/s")
        clock.now += 0.2
        progress.update(16)
        self.assertTrue(stream.getvalue().endswith("\r\x1b[K16/40 spills, 7.0 spills/s"))
        progress.clear()
        self.assertTrue(stream.getvalue().endswith("\r\x1b[K"))

    def test_without_a_total_shows_the_count(self):
        stream = RecordingStream()
        ProgressLine(stream, clock=FakeClock()).update(3)
        self.assertEqual(stream.getvalue(), "\r\x1b[K3 spills, 0.0 spills/s")


class SpillSourceTest(unittest.TestCase):

    TEXT = b'{"a":0}\n\n{"a":1}\r\n   \n{"a":2}\n{"a":3}'

    def test_indices_count_spill_lines_of_the_whole_input(self):
        source = SpillSource(io.BytesIO(self.TEXT))
        self.assertEqual(list(source), [(0, 0, b'{"a":0}\n'), (1, 9, b'{"a":1}\r\n'),
                                        (2, 22, b'{"a":2}\n'), (3, 30, b'{"a":3}')])
        self.assertEqual(source.blank_lines, 2)

    def test_a_shard_keeps_the_indices_of_the_whole_input(self):
        source = SpillSource(io.BytesIO(self.TEXT), shard=(1, 2))
        self.assertEqual(list(source), [(1, 9, b'{"a":1}\r\n'), (3, 30, b'{"a":3}')])

    def test_a_range_keeps_the_indices_and_stops_reading_at_its_end(self):
        stream = io.BytesIO(self.TEXT + b"\nnot read")
        source = SpillSource(stream, spill_range=SpillRange(1, 2))
        self.assertEqual(list(source), [(1, 9, b'{"a":1}\r\n'), (2, 22, b'{"a":2}\n')])
        self.assertEqual((source.spills_read, source.ended_early), (3, False))
        self.assertEqual(stream.read(), b"not read")
        self.assertEqual(source.range_text(), "digitized spills 1 to 2 of the input")
        sharded = SpillSource(io.BytesIO(self.TEXT), spill_range=SpillRange(1, 9, (1, 2)))
        self.assertEqual(list(sharded), [(2, 22, b'{"a":2}\n')])
        self.assertTrue(sharded.ended_early)

    def test_positions_found_in_blocks_of_any_size_are_those_of_the_lines(self):
        texts = [self.TEXT, self.TEXT + b"\n", b"", b"\n \n", b" \t\x0b\x0c\r\n{}\n  \n",
                 b"x" * 50 + b"\n" + b" " * 7 + b"y", b" " * 9 + b"\n" + b"{}" * 9]
        ranges = [SpillRange(), SpillRange(1, 2), SpillRange(shard=(1, 3)), SpillRange(5, 3),
                  SpillRange(1, 9, (0, 2))]
        for block_bytes in (1, 2, 7, 1 << 20):
            self.addCleanup(setattr, spill_source, "SCAN_BYTES", spill_source.SCAN_BYTES)
            spill_source.SCAN_BYTES = block_bytes
            for text in texts:
                for spill_range in ranges:
                    by_line = SpillSource(io.BytesIO(text), spill_range=spill_range)
                    lines = [(index, offset, len(line)) for index, offset, line in by_line]
                    by_block = SpillSource(io.BytesIO(text), spill_range=spill_range)
                    case = (block_bytes, text, spill_range.first, spill_range.count,
                            spill_range.shard)
                    self.assertEqual(list(by_block.positions()), lines, case)
                    self.assertEqual(self.state(by_block), self.state(by_line), case)

    def test_a_line_past_the_limit_is_refused_naming_the_input_and_its_line(self):
        text = b'{"a":0}\n\n' + b"x" * 9 + b"\n" + b"y" * 10 + b"\n"
        self.addCleanup(setattr, spill_source, "SCAN_BYTES", spill_source.SCAN_BYTES)
        for block_bytes in (1, 4, 1 << 20):
            spill_source.SCAN_BYTES = block_bytes
            for read in (list, lambda source: list(source.positions())):
                self.assertEqual(len(read(SpillSource(io.BytesIO(text), max_line_bytes=11))), 3)
                source = SpillSource(io.BytesIO(text), max_line_bytes=10, name="input s.jsonl")
                with self.assertRaises(UsageError) as raised:
                    read(source)
                self.assertEqual(str(raised.exception),
                                 "input s.jsonl: line 4 is longer than 10 bytes, the most that "
                                 "--max-line-bytes lets a run read")

    @staticmethod
    def state(source):
        return (source.blank_lines, source.spills_read, source.ended_early, source.range_text())


class PaddedLinesTest(unittest.TestCase):
    """Long lines come as bytearrays with the parser's padding behind them
    and the bytes of the line, whichever way they are read."""

    # Lines around the length from which they are long, here 128 bytes.
    TEXTS = [b"", b"abc\n", b"x" * 128, b"x" * 127 + b"\n", b"x" * 128 + b"\n", b"x" * 129,
             b"ab\n" + b"x" * 300 + b"\n\ncd\n" + b"y" * 200, b"x" * 256 + b"\n" + b"z" * 7 + b"\n"]

    def setUp(self):
        self.addCleanup(setattr, padded_lines, "LONG_LINE_BYTES", padded_lines.LONG_LINE_BYTES)
        padded_lines.LONG_LINE_BYTES = 128

    def check_line(self, line, expected):
        self.assertEqual(expected, bytes(line))
        if len(expected) < padded_lines.LONG_LINE_BYTES:
            self.assertIsInstance(line, bytes)
        if len(expected) <= padded_lines.LONG_LINE_BYTES:
            return
        self.assertIsInstance(line, bytearray)
        self.assertGreaterEqual(line.__alloc__(), len(line) + PADDING_BYTES)

    def test_lines_read_one_after_the_other(self):
        for text in self.TEXTS:
            expected = io.BytesIO(text).readlines()
            lines = list(read_lines(io.BytesIO(text)))
            self.assertEqual(len(expected), len(lines), text)
            for line, expected_line in zip(lines, expected):
                self.check_line(line, expected_line)

    def test_lines_read_by_offset(self):
        for text in self.TEXTS:
            offset = 0
            stream = io.BytesIO(text)
            for expected in io.BytesIO(text).readlines():
                self.check_line(read_span(stream, offset, len(expected)), expected)
                offset += len(expected)

    def test_a_line_past_the_limit_is_refused_before_it_is_read_whole(self):
        for most in (50, 300):
            stream = io.BytesIO(b"ab\n" + b"x" * 5000 + b"\n")
            lines = read_lines(stream, most)
            self.assertEqual(next(lines), b"ab\n")
            with self.assertRaises(LineTooLong) as raised:
                next(lines)
            self.assertEqual(raised.exception.number, 2)
            self.assertLessEqual(stream.tell(), 3 + most + padded_lines.LONG_LINE_BYTES)
        self.assertEqual(len(list(read_lines(io.BytesIO(b"x" * 300 + b"\n"), 301))), 1)

    def test_a_stream_without_readline_gives_its_lines_as_they_are(self):
        lines = [b"x" * 20 + b"\n", b"y\n"]
        self.assertEqual(lines, list(read_lines(lines)))


class AppendedFiles(object):
    """An output that takes the paths and blocks appended, and the line
    counts given with the files, failing on one of them once it may
    (fail_now)."""

    def __init__(self, failing=None):
        self.paths = []
        self.lines = []
        self._failing = failing
        self.fail_now = threading.Event()
        self.writers = []

    def copy_from(self, path, lines=None):
        self.write(path)
        self.lines.append(lines)

    def write(self, data):
        if data == self._failing:
            self.fail_now.wait()
            raise RunFailure("cannot write output: No space left on device")
        self.paths.append(data)
        self.writers.append(threading.current_thread())


class OutputAppenderTest(unittest.TestCase):

    def test_files_and_blocks_are_appended_in_the_order_given(self):
        output = AppendedFiles()
        copier = OutputAppender(output)
        parts = ["spool-%d" % number for number in range(200)]
        for count, part in enumerate(parts):
            if count % 3:
                copier.append_file(part, count)
            else:
                copier.append_bytes(part)
            copier.wait_appended(count - 7)
        copier.finish()
        self.assertEqual(parts, output.paths)
        self.assertEqual([count for count in range(200) if count % 3], output.lines)

    def test_the_first_part_kept_here_waits_for_a_second_or_for_the_wait(self):
        """A run of one batch writes it on its own thread when it waits for
        it; a second part starts the thread, which writes both in order."""
        # (parts given, parts waited for, written once waited for, and
        # whether each was written here)
        runs = ((1, 0, 0, [True]), (1, 1, 1, [True]), (3, 0, None, [False] * 3))
        for parts, waited, written, here in runs:
            output = AppendedFiles()
            appender = OutputAppender(output, first_part_here=True)
            for number in range(parts):
                appender.append_bytes("batch-%d" % number)
            appender.wait_appended(waited)
            if written is not None:
                self.assertEqual(written, len(output.paths))
            appender.finish()
            self.assertEqual(["batch-%d" % number for number in range(parts)], output.paths)
            self.assertEqual(here, [writer == threading.current_thread()
                                    for writer in output.writers])

    def test_a_first_part_that_fails_here_fails_the_wait_not_the_giving(self):
        output = AppendedFiles(failing="batch-0")
        output.fail_now.set()
        appender = OutputAppender(output, first_part_here=True)
        appender.append_bytes("batch-0")
        with self.assertRaises(RunFailure):
            appender.finish()
        self.assertRaises(RunFailure, appender.append_bytes, "batch-1")
        self.assertEqual([], output.paths)

    def test_a_failed_copy_stops_the_copies_and_reaches_the_runs_thread(self):
        output = AppendedFiles(failing="spool-3")
        copier = OutputAppender(output)
        for number in range(6):
            copier.append_file("spool-%d" % number)
        output.fail_now.set()
        with self.assertRaises(RunFailure) as failure:
            copier.wait_appended(6)
        self.assertEqual("cannot write output: No space left on device", str(failure.exception))
        self.assertRaises(RunFailure, copier.append_file, "spool-6")
        self.assertRaises(RunFailure, copier.finish)
        self.assertEqual(["spool-0", "spool-1", "spool-2"], output.paths)

    def test_stopping_waits_for_the_copy_under_way_and_drops_the_rest(self):
        output = AppendedFiles()
        copy_from = output.copy_from
        output.copy_from = lambda path, lines: (time.sleep(0.01), copy_from(path, lines))
        copier = OutputAppender(output)
        paths = ["spool-%d" % number for number in range(50)]
        for path in paths:
            copier.append_file(path)
        copier.stop()
        appended = list(output.paths)
        time.sleep(0.05)
        self.assertEqual(appended, output.paths)
        self.assertLess(len(appended), len(paths))
        self.assertEqual(paths[:len(appended)], appended)


class MadeItems(object):
    """Items 0 to count - 1 made one by one, counted as they are made;
    making the item failing raises."""

    def __init__(self, count, failing=None):
        self.made = 0
        self.makers = []
        self._count = count
        self._failing = failing

    def __iter__(self):
        for item in range(self._count):
            if item == self._failing:
                raise RunFailure("cannot read input: Input/output error")
            self.made += 1
            self.makers.append(threading.current_thread())
            yield item


class ReadAheadTest(unittest.TestCase):

    def test_items_come_in_order_and_a_failure_in_its_place(self):
        self.assertEqual(list(range(300)), list(ReadAhead(MadeItems(300), lambda item: False)))
        items = ReadAhead(MadeItems(10, failing=6), lambda item: item % 4 == 0)
        self.assertEqual([0, 1, 2, 3, 4, 5], [next(items) for _ in range(6)])
        with self.assertRaises(RunFailure) as failure:
            next(items)
        self.assertEqual("cannot read input: Input/output error", str(failure.exception))

    def test_one_item_is_made_ahead_and_none_after_a_large_one(self):
        """Item 3 is large: while it is worked on, item 4 is not made; the
        same with the first made here, large or not."""
        for large in (3, 0):
            for is_last in (None, lambda item: False):
                made = MadeItems(8)
                items = ReadAhead(made, lambda item: item == large, is_last=is_last)
                for taken in range(8):
                    self.assertEqual(taken, next(items))
                    time.sleep(0.02)
                    self.assertEqual(taken + 1 + (0 if taken in (large, 7) else 1), made.made)
                self.assertRaises(StopIteration, next, items)

    def test_with_a_last_item_the_first_is_made_here_and_only_more_on_a_thread(self):
        """(items, the one said to be last, whether each is made here): a
        first item that is the last needs no thread, one that is not starts
        it for the rest; one wrongly said to be last loses no item."""
        runs = ((0, None, []), (1, 0, [True]), (5, 4, [True] + [False] * 4),
                (5, 0, [True] * 5))
        for count, last, here in runs:
            made = MadeItems(count)
            items = ReadAhead(made, lambda item: False, is_last=lambda item: item == last)
            self.assertEqual(list(range(count)), list(items))
            self.assertEqual(here, [maker == threading.current_thread() for maker in made.makers])
        items = ReadAhead(MadeItems(3, failing=0), lambda item: False, is_last=lambda item: False)
        self.assertRaises(RunFailure, next, items)

    def test_closing_stops_the_making(self):
        made = MadeItems(100)
        items = ReadAhead(made, lambda item: False)
        self.assertEqual(0, next(items))
        items.close()
        time.sleep(0.05)
        self.assertLessEqual(made.made, 2)


class FailureMessagesTest(unittest.TestCase):

    def test_each_message_is_shown_three_times_then_counted_most_frequent_first(self):
        failures = FailureMessages()
        shown = []
        for index in range(10):
            messages = ["A: rare"] if index == 4 else ["A: common", "A: common", "B: also"]
            shown.extend(failures.add(index, messages))
        self.assertEqual(shown, ["spill 0: A: common", "spill 0: B: also",
                                 "spill 1: A: common", "spill 1: B: also",
                                 "spill 2: A: common", "spill 2: B: also", "spill 4: A: rare"])
        self.assertEqual(failures.closing_lines(), ["and 6 more spills: A: common",
                                                    "and 6 more spills: B: also"])
        self.assertEqual(failures.summary_lines(), ["  9 spills (first: spill 0): A: common",
                                                    "  9 spills (first: spill 0): B: also",
                                                    "  1 spill (first: spill 4): A: rare"])

    def test_messages_that_differ_spill_by_spill_are_bounded(self):
        failures = FailureMessages()
        shown = []
        for index in range(DISTINCT_TRACKED + 50):
            shown.extend(failures.add(index, ["A: event %d\nfailed" % index]))
        self.assertEqual(len(shown), DISTINCT_SHOWN + 1)
        self.assertEqual(shown[0], "spill 0: A: event 0\\nfailed")
        self.assertIn("the others are counted in the summary", shown[-1])
        summary = failures.summary_lines()
        self.assertEqual(len(summary), DISTINCT_LISTED + 1)
        self.assertEqual(summary[-1], "  and %d spills with other messages"
                         % (DISTINCT_TRACKED + 50 - DISTINCT_LISTED))
        self.assertEqual(failures.distinct(), DISTINCT_TRACKED + 1)


class OutputSelectionTest(unittest.TestCase):

    TEXT = ('{"daq_event_type":"physics_event","errors":{"A":["x, {y}: \\"z\\""]},'
            '"mc_events":[{"kl_hits":[{"a":"}"}]}],"recon_events":[],"spill_number":3}')

    def test_members_are_dropped_or_kept_with_the_bytes_of_the_rest(self):
        cases = [(OutputSelection(drop=["mc_events"]),
                  '{"daq_event_type":"physics_event","errors":{"A":["x, {y}: \\"z\\""]},'
                  '"recon_events":[],"spill_number":3}'),
                 (OutputSelection(drop=["daq_event_type", "spill_number", "absent"]),
                  '{"errors":{"A":["x, {y}: \\"z\\""]},"mc_events":[{"kl_hits":[{"a":"}"}]}],'
                  '"recon_events":[]}'),
                 (OutputSelection(keep=["recon_events"]),
                  '{"errors":{"A":["x, {y}: \\"z\\""]},"recon_events":[]}'),
                 (OutputSelection(drop=["errors", "mc_events", "recon_events",
                                        "daq_event_type", "spill_number"]), '{}'),
                 (OutputSelection(), self.TEXT)]
        for selection, expected in cases:
            self.assertEqual(selection.apply(self.TEXT), expected)
            self.assertEqual(json.loads(expected), dict(
                (name, value) for name, value in json.loads(self.TEXT).items()
                if name in json.loads(expected)))
        self.assertEqual(OutputSelection(drop=["a"]).apply(' { "a" : 1 , "b" : [2] } '),
                         '{"b" : [2]}')
        self.assertEqual(OutputSelection(drop=["a"]).apply("[1]"), "[1]")

    def test_the_names_of_the_members_come_with_the_choice(self):
        self.assertEqual(OutputSelection(drop=["a"]).choose(' { "a" : 1 , "b" : [2] } '),
                         ('{"b" : [2]}', ("a", "b")))
        self.assertEqual(OutputSelection(keep=["a"]).choose("[1]"), ("[1]", ()))

    def test_a_member_that_no_document_held_is_refused_with_those_present(self):
        present = set(["mc_events", "recon_events"])
        cases = [(OutputSelection(drop=["mc_evnts"]),
                  "--drop mc_evnts: no spill has this member; the spills have mc_events, "
                  "recon_events"),
                 (OutputSelection(keep=["recon_events", "foo", "bar"]),
                  "--keep foo,bar: no spill has these members; the spills have mc_events, "
                  "recon_events")]
        for selection, message in cases:
            with self.assertRaises(UsageError) as raised:
                selection.refuse_misspelt(present)
            self.assertEqual(str(raised.exception), message)
        # Members the framework writes may be absent from every document.
        for selection in (OutputSelection(), OutputSelection(drop=["mc_events"]),
                          OutputSelection(drop=["errors", "spill_number", "daq_event_type"]),
                          OutputSelection(keep=["run_number", "recon_events"])):
            selection.refuse_misspelt(present)

    def test_member_names_of_the_options(self):
        self.assertEqual(member_names(["mc_events,recon_events", " spill_number "], "--drop"),
                         ["mc_events", "recon_events", "spill_number"])
        for values, message in [([""], "--drop needs member names"),
                                (["mc_events,"], "--drop needs member names"),
                                (["mc_events.kl_hits"], "top-level members of the spill "
                                                        "document only, not mc_events.kl_hits")]:
            with self.assertRaises(UsageError) as raised:
                member_names(values, "--drop")
            self.assertIn(message, str(raised.exception))


class ModuleLogTest(RunFolderTest):

    def test_the_runs_own_log_starts_again_past_its_bound(self):
        log = ModuleLog(self.path("digitizer.log"))
        with log:
            os.write(2, b"x" * (HIDDEN_LOG_BYTES + 1))
            log.trim()
            self.assertEqual(os.path.getsize(self.path("digitizer.log")), 0)
            os.write(2, b"trace\n")
            log.trim()
        with open(self.path("digitizer.log"), "rb") as stream:
            self.assertEqual(stream.read(), b"trace\n")


class InterleaveTest(RunFolderTest):

    def write(self, name, lines):
        with open(self.path(name), "wb") as stream:
            stream.write(b"".join(line + b"\n" for line in lines))
        return self.path(name)

    def test_shard_outputs_interleave_into_input_order(self):
        shards = [self.write("0", [b"s0", b"s3", b"s6"]), self.write("1", [b"s1", b"s4"]),
                  self.write("2", [b"s2", b"s5"])]
        self.assertEqual(list(interleaved(shards)),
                         [b"s0\n", b"s1\n", b"s2\n", b"s3\n", b"s4\n", b"s5\n", b"s6\n"])

    def test_counts_that_no_run_gives_are_refused(self):
        cases = [[[b"a"], [b"b", b"c"]], [[b"a", b"c", b"e"], [b"b"]],
                 [[b"a"], [b"b"], [b"c", b"d"]], [[b"a", b"d", b"g"], [b"b"], [b"c"]]]
        for case in cases:
            shards = [self.write(str(k), lines) for k, lines in enumerate(case)]
            with self.assertRaises(UsageError):
                list(interleaved(shards))


if __name__ == "__main__":
    unittest.main()
