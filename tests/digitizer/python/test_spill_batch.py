"""The native batch call against the module's process, byte for byte: the
output lines and counts of digitize_batch are those of process, the compact
writer and spill_summary after the run control's seed, for generated spills
of 1 to 1,000 hits per event, the shipped examples, bad lines among good ones,
any run seed, with and without every readout effect and with --drop/--keep."""
from __future__ import absolute_import

import io
import json
import os
import threading
import time
import unittest

import nebu

from ardonel_run.compat import to_bytes
from ardonel_run.input.padded_lines import PADDING_BYTES, read_lines
from ardonel_run.kl.datacards import load_datacards
from ardonel_run.kl.spill_digitizer import (SpillCounts, SpillDigitizer, digitized_batches,
                                           driver_error)
from ardonel_run.kl.spill_generator import SpillGenerator
from ardonel_run.output.output_selection import OutputSelection
from ardonel_run.spill_seeds import spill_seed

REPOSITORY = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                           os.pardir, os.pardir, os.pardir))
SHARE = os.path.join(REPOSITORY, "share")
GEOMETRY = os.path.join(SHARE, "geometry", "KL.json")


def datacards_text(name="datacards.json", **changes):
    """The datacards of share/NAME with changes made; a change to None
    removes the key."""
    datacards = load_datacards(os.path.join(SHARE, name))
    datacards.update(changes)
    for key, value in list(datacards.items()):
        if value is None:
            del datacards[key]
    return json.dumps(datacards)


def generated_lines(spills, events, hits, seed=5):
    generator = SpillGenerator(GEOMETRY, seed)
    return [(json.dumps(generator.spill(number, events, hits), sort_keys=True) + "\n")
            .encode("ascii") for number in range(spills)]


def shipped_lines():
    with open(os.path.join(SHARE, "examples", "spills.jsonl"), "rb") as spills:
        return [line for line in spills if line.strip()]


def module_outputs(module, lines, indices, run_seed, selection=OutputSelection()):
    """(line, (events, kl_hits, kl_digits, errors)) of each spill through
    process, seeded as the run control seeds it, with the members of
    selection; with a selection, the names of the members before the choice
    follow the errors."""
    outputs = []
    for index, line in zip(indices, lines):
        nebu.set_random_seed(spill_seed(run_seed, index))
        capsule = module.process(line)
        summary = nebu.spill_summary(capsule)
        text, members = selection.choose(nebu.to_json_text(capsule))
        counts = (summary["events"], summary["kl_hits"], summary["kl_digits"], summary["errors"])
        outputs.append((to_bytes(text) + b"\n", counts + (members,) if selection else counts))
    return outputs


def spill_by_spill(datacards, run_seed, spills, selection=OutputSelection()):
    """(line, SpillCounts) of each (index, line) of spills as the run
    control wrote them spill by spill, through a module of its own."""
    module = nebu.Ardonel()
    module.birth(datacards)
    indices = [index for index, _ in spills]
    outputs = module_outputs(module, [line for _, line in spills], indices, run_seed, selection)
    return [(line, SpillCounts(index, *counts)) for index, (line, counts) in zip(indices, outputs)]


class BatchCallTest(unittest.TestCase):
    """digitize_batch of the Ardonel type itself."""

    def check_batch(self, datacards, lines, indices=None, run_seed=1):
        module = nebu.Ardonel()
        module.birth(datacards)
        indices = list(range(len(lines))) if indices is None else indices
        output, counts = module.digitize_batch(lines, indices, run_seed)
        expected = module_outputs(module, lines, indices, run_seed)
        self.assertEqual(b"".join(line for line, _ in expected), output)
        self.assertEqual([len(line) for line, _ in expected], [entry[0] for entry in counts])
        self.assertEqual([spill_counts for _, spill_counts in expected],
                         [tuple(entry[1:]) for entry in counts])
        return counts

    def test_generated_spills_of_every_size(self):
        for hits, spills in ((1, 20), (10, 20), (100, 5), (1000, 1)):
            for datacards in (datacards_text(), datacards_text("datacards-realistic.json")):
                counts = self.check_batch(datacards, generated_lines(spills, 4, hits))
                self.assertEqual([4 * hits] * spills, [entry[2] for entry in counts])
                self.assertTrue(all(entry[3] > 0 for entry in counts), hits)

    def test_lines_longer_than_the_room_kept(self):
        """Lines of over 8 MiB, whose output grows in place, twice in one
        batch, with a short line after each."""
        long_line = generated_lines(1, 1, 60000)[0]
        self.assertGreater(len(long_line), 8 << 20)
        short_line = generated_lines(1, 2, 5)[0]
        self.check_batch(datacards_text(), [long_line, short_line, long_line, short_line])

    def test_batches_after_a_larger_one_keep_their_bytes(self):
        """Small and empty batches written into the room reserved for the
        size of a larger batch before them."""
        large = generated_lines(2, 4, 1000)
        for lines in (large, generated_lines(2, 1, 1), [], large[:1], generated_lines(1, 1, 3)):
            self.check_batch(datacards_text(), lines)

    def test_bytearrays_as_the_run_control_reads_long_lines(self):
        """Long lines read with the parser's padding behind them, and
        bytearrays without room, give what the same bytes give; a bad one
        keeps its message."""
        long_line = generated_lines(1, 1, 60000)[0]
        short_line = generated_lines(1, 2, 5)[0]
        bad_line = b" " * (9 << 20) + b"{\"mc_events\":[1, 2]} trailing\n"
        lines = [long_line, short_line, bad_line, long_line]
        padded = list(read_lines(io.BytesIO(b"".join(lines))))
        self.assertEqual([bytearray, bytes, bytearray, bytearray], [type(line) for line in padded])
        self.assertTrue(all(line.__alloc__() >= len(line) + PADDING_BYTES
                            for line in padded if isinstance(line, bytearray)))
        module = nebu.Ardonel()
        module.birth(datacards_text())
        indices = list(range(len(lines)))
        expected = module.digitize_batch(lines, indices, 1)
        self.assertTrue(expected[1][2][4][0].startswith("Ardonel: Failed to parse JSON text"))
        for texts in (padded, [bytearray(line) for line in lines]):
            self.assertEqual(expected, module.digitize_batch(texts, indices, 1))

    def test_shipped_examples(self):
        for name in ("datacards.json", "datacards-realistic.json"):
            self.check_batch(datacards_text(name), shipped_lines())

    def test_bad_lines_in_the_middle_keep_their_messages(self):
        good = generated_lines(3, 2, 5)
        bad = [b"{\"mc_events\": [{\"kl_hits\": [{\"channel_id\": {\"cell\": 1}}]}]}\n",
               b"not json\n", b"{\"mc_events\": [], \"x\": NaN}\n",
               b"{\"run_number\": 1}\n", b"{\"mc_events\":[1, 2]} trailing\n"]
        lines = [good[0]] + bad + good[1:]
        counts = self.check_batch(datacards_text(), lines)
        errors = [entry[4] for entry in counts]
        self.assertEqual([], errors[0])
        self.assertEqual(["Ardonel: No momentum in hit at Ardonel::make_kl_digits"], errors[1])
        self.assertTrue(errors[2][0].startswith("Ardonel: Failed to parse JSON text"), errors[2])
        self.assertEqual([], errors[3])
        self.assertEqual(["Ardonel: Missing MC branch from data at Ardonel::check_sanity_mc"],
                         errors[4])
        self.assertEqual([[], []], errors[6:])

    def test_kept_logs_hold_each_failed_spills_trace_and_change_nothing_else(self):
        good = generated_lines(2, 2, 5)
        lines = [good[0], b"{\"mc_events\": [{\"kl_hits\": [{}]}]}\n", b"not json\n", good[1]]
        module = nebu.Ardonel()
        module.birth(datacards_text())
        output, counts = module.digitize_batch(lines, [0, 1, 2, 3], 4)
        kept_output, kept_counts, logs = module.digitize_batch(lines, [0, 1, 2, 3], 4, True)
        self.assertEqual((output, counts), (kept_output, kept_counts))
        self.assertEqual(["", ""], [logs[0], logs[3]])
        for log in logs[1:3]:
            self.assertTrue(log.startswith("Stack trace:"), log)
            self.assertIn("NEBU::Exception::Exception(", log)
        self.assertEqual((output, counts), module.digitize_batch(lines, [0, 1, 2, 3], 4, False))

    def test_missing_constant_fails_every_spill_with_hits(self):
        counts = self.check_batch(datacards_text(KLquantumEff=None), generated_lines(3, 2, 5))
        self.assertEqual([["Ardonel: Could not find KLquantumEff in config at "
                           "Ardonel::calculate_nphe_at_pmt"]] * 3,
                         [entry[4] for entry in counts])

    def test_seeds_of_any_run_seed_and_index(self):
        lines = generated_lines(4, 2, 10)
        for run_seed in (0, 1, 7, 2 ** 63 - 1, 2 ** 63, 2 ** 64 - 1, 2 ** 64 + 3, 2 ** 80, -1,
                         -2 ** 63, -12345678901234567890):
            for indices in ([0, 1, 2, 3], [899999962, 899999963, 10 ** 12, 2 ** 64 - 1]):
                self.check_batch(datacards_text(), lines, indices, run_seed)

    def test_empty_batch(self):
        module = nebu.Ardonel()
        module.birth(datacards_text())
        self.assertEqual((b"", []), module.digitize_batch([], [], 1))

    def test_refused_arguments_digitize_nothing(self):
        module = nebu.Ardonel()
        module.birth(datacards_text())
        line = generated_lines(1, 1, 1)[0]
        for spills, indices, error in (([line, u"{}"], [0, 1], TypeError),
                                       ([line, None], [0, 1], TypeError),
                                       ([line], [0, 1], ValueError),
                                       ([line], [-1], OverflowError),
                                       ([line], ["0"], TypeError),
                                       (line, [0], TypeError)):
            nebu.set_random_seed(3)
            self.assertRaises(error, module.digitize_batch, spills, indices, 1)
            capsule = module.process(b"{\"mc_events\": []}")
            self.assertEqual({"mc_events": []}, nebu.to_dict(capsule))
        self.assertRaises(TypeError, module.digitize_batch, [line], [0], "1")

    def test_unborn_module_is_refused(self):
        module = nebu.Ardonel.__new__(nebu.Ardonel)
        self.assertRaises(ValueError, module.digitize_batch, [], [], 1)


class BatchThreadsTest(unittest.TestCase):
    """digitize_batch lets go of the interpreter's lock, and the calls of
    several threads into the engine and the modules take turns."""

    def test_other_threads_run_while_a_batch_is_digitized(self):
        module = nebu.Ardonel()
        module.birth(datacards_text())
        lines = generated_lines(12, 20, 100)
        ticks, stop = [], threading.Event()

        def tick():
            while not stop.is_set():
                ticks.append(time.time())

        ticker = threading.Thread(target=tick)
        ticker.start()
        try:
            start = time.time()
            module.digitize_batch(lines, list(range(len(lines))), 1)
            end = time.time()
        finally:
            stop.set()
            ticker.join()
        middle = [tick for tick in ticks
                  if start + (end - start) / 3 < tick < end - (end - start) / 3]
        self.assertGreater(len(middle), 100, (end - start, len(ticks)))

    def test_batches_and_process_on_several_threads_give_the_bytes_of_one(self):
        """Four threads digitizing batches, two of them on one module, the
        others on modules of their own, all drawing from the one engine, and
        a fifth calling process meanwhile."""
        datacards = datacards_text()
        lines = generated_lines(6, 4, 50)
        indices = list(range(len(lines)))
        shared = nebu.Ardonel()
        shared.birth(datacards)
        expected = shared.digitize_batch(lines, indices, 9)
        modules = [shared, shared, nebu.Ardonel(), nebu.Ardonel()]
        for module in modules[2:]:
            module.birth(datacards)
        results, failures = [], []

        def digitize(module):
            try:
                for _ in range(5):
                    results.append(module.digitize_batch(lines, indices, 9))
            except Exception as failure:
                failures.append(failure)

        def process():
            try:
                for _ in range(200):
                    results.append(nebu.to_dict(shared.process(b"{\"mc_events\": []}")))
            except Exception as failure:
                failures.append(failure)

        threads = [threading.Thread(target=digitize, args=(module,)) for module in modules]
        threads.append(threading.Thread(target=process))
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual([], failures)
        batches = [result for result in results if isinstance(result, tuple)]
        self.assertEqual([expected] * 20, batches)
        self.assertEqual([{"mc_events": []}] * 200,
                         [result for result in results if isinstance(result, dict)])


class SpillDigitizerBatchTest(unittest.TestCase):
    """SpillDigitizer.digitize_batch against process, spill by spill."""

    def check_digitizer(self, selection, lines):
        digitizer = SpillDigitizer(datacards_text(), 9, selection)
        spills = [(index * 3 + 1, line) for index, line in enumerate(lines)]
        output, counts = digitizer.digitize_batch(spills)
        expected = spill_by_spill(datacards_text(), 9, spills, selection)
        self.assertEqual(b"".join(line for line, _ in expected), output)
        self.assertEqual([spill_counts for _, spill_counts in expected], counts)
        return output

    def test_every_selection(self):
        lines = generated_lines(4, 2, 3) + [b"[1, 2]\n", b"{\"mc_events\": 3}\n"]
        for selection in (OutputSelection(), OutputSelection(drop=["mc_events"]),
                          OutputSelection(keep=["recon_events"]),
                          OutputSelection(drop=["errors", "run_number"])):
            output = self.check_digitizer(selection, lines)
            self.assertEqual(len(lines), output.count(b"\n"))

    def test_failure_raised_by_process_is_recorded_as_digitize_records_it(self):
        selection = OutputSelection(drop=["mc_events"])
        digitizer = SpillDigitizer(datacards_text(), 9, selection)
        lines = generated_lines(2, 1, 2)
        expected_first = spill_by_spill(datacards_text(), 9, [(0, lines[0])], selection)[0]

        class RaisingModule(object):
            """process raised for the second spill of the batch."""
            def __init__(self, module):
                self._module = module

            def digitize_batch(self, texts, indices, run_seed):
                output, counts = self._module.digitize_batch(texts, indices, run_seed)
                size = counts[0][0]
                return output[:size], [counts[0], (-1, 0, 0, 0, ["process broke"])]

        digitizer._module = RaisingModule(digitizer._module)
        output, counts = digitizer.digitize_batch([(0, lines[0]), (1, lines[1])])
        expected_second = driver_error(1, "process broke")
        self.assertEqual(expected_first[0] + expected_second[0], output)
        self.assertEqual([expected_first[1], expected_second[1]], counts)

    def test_batches_of_the_main_loop(self):
        digitizer = SpillDigitizer(datacards_text(), 4)
        lines = generated_lines(40, 1, 2)
        spills = [(index, None, line) for index, line in enumerate(lines)]
        batches = list(digitized_batches(digitizer, spills))
        self.assertEqual([16, 16, 8], [len(counts) for _, counts in batches])
        expected = spill_by_spill(datacards_text(), 4, [(index, line) for index, _, line in spills])
        self.assertEqual(b"".join(line for line, _ in expected),
                         b"".join(text for text, _ in batches))


if __name__ == "__main__":
    unittest.main()
