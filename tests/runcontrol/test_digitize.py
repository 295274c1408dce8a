"""./ardonel digitize end to end: the same bytes however the spills are
split, failures kept line by line, usage errors before any output, pipes, and
interrupts that leave no complete-looking file."""
from __future__ import absolute_import

import json
import os
import pty
import signal
import subprocess
import threading
import time
import unittest

import nebu
from ardonel_run.kl.datacards import SHIPPED_DATACARDS, SHIPPED_GEOMETRY, load_datacards
from ardonel_run.output.output_selection import member_spans
from ardonel_run.spill_seeds import DEFAULT_RUN_SEED, spill_seed
from runcontrol_support import (RunFolderTest, ardonel_command, documents, read_lines,
                                read_terminal)

NO_MOMENTUM_SPILL = {"mc_events": [{"kl_hits": [{"channel_id": {"cell": 2},
                                                 "energy_deposited": 5.0, "time": 1.0,
                                                 "position": {"x": 0.0, "y": -405.0,
                                                              "z": 0.0}}]}]}


def member_texts(line):
    """The text of each top-level member of a spill line, by name."""
    text = line.decode("utf-8")
    return dict((name, text[start:end]) for name, start, end in member_spans(text))


def kl_digits(document):
    return [digit for event in document.get("recon_events", [])
            for digit in event["kl_event"]["kl_digits"]["kl"]]


class ReproducibleOutputTest(RunFolderTest):

    def test_jobs_and_merged_shards_give_the_same_bytes(self):
        spills = self.generate(spills=23)
        single = self.digitize(spills, "single.jsonl")
        self.assertEqual(len(read_lines(single)), 23)
        self.assertTrue(all(kl_digits(document) for document in documents(single)))
        parallel = self.digitize(spills, "parallel.jsonl", "--jobs", "4")
        shards = [self.digitize(spills, "shard%d.jsonl" % k, "--shard", "%d/3" % k)
                  for k in range(3)]
        self.ardonel("merge", "-o", self.path("merged.jsonl"), *shards)
        expected = read_lines(single)
        self.assertEqual(read_lines(parallel), expected)
        self.assertEqual(read_lines(self.path("merged.jsonl")), expected)
        self.assertEqual([len(read_lines(shard)) for shard in shards], [8, 8, 7])

    def test_a_range_gives_the_lines_of_a_full_run(self):
        spills = self.generate(spills=23)
        full = read_lines(self.digitize(spills, "full.jsonl"))
        cases = [(["--first", "5", "--count", "4"], 5, 9), (["--count", "3"], 0, 3),
                 (["--first", "20", "--count", "10"], 20, 23), (["--first", "17"], 17, 23)]
        for options, first, end in cases:
            for jobs in ("1", "3"):
                ranged = self.digitize(spills, "range.jsonl", "--jobs", jobs, *options)
                self.assertEqual(read_lines(ranged), full[first:end], (options, jobs))
        with open(spills, "rb") as stream:
            piped, _ = self.ardonel("digitize", "-", "--first", "5", "--count", "4", "-q",
                                    stdin=stream.read())
        self.assertEqual(piped.splitlines(), full[5:9])

    def test_the_shards_of_a_range_merge_into_the_range(self):
        spills = self.generate(spills=23)
        full = read_lines(self.digitize(spills, "full.jsonl"))
        shards = [self.digitize(spills, "shard%d.jsonl" % k, "--shard", "%d/3" % k,
                                "--first", "4", "--count", "11") for k in range(3)]
        self.assertEqual([len(read_lines(shard)) for shard in shards], [4, 4, 3])
        self.ardonel("merge", "-o", self.path("merged.jsonl"), *shards)
        self.assertEqual(read_lines(self.path("merged.jsonl")), full[4:15])

    def test_the_summary_names_the_range(self):
        spills = self.generate(spills=10)
        cases = [(["--first", "2", "--count", "3"], "digitized spills 2 to 4 of the input"),
                 (["--first", "8", "--count", "5"],
                  "digitized spills 8 to 9 of the input (the input ends there)")]
        for options, text in cases:
            _, errors = self.ardonel("digitize", spills, "-o", self.path("out.jsonl"),
                                     "--summary-json", self.path("summary.json"), *options)
            self.assertIn("ardonel digitize: %s\n" % text, errors)
            with open(self.path("summary.json")) as summary:
                self.assertEqual(json.load(summary)["range"], text)
        _, errors = self.ardonel("digitize", spills, "-o", self.path("past.jsonl"),
                                 "--first", "12", status=2)
        self.assertEqual(errors, "ardonel digitize: --first 12 is past the end of the input, "
                         "which holds 10 spills\n")
        self.assertNotIn("past.jsonl", os.listdir(self.folder))
        _, errors = self.ardonel("digitize", spills, "-o", self.path("out.jsonl"))
        self.assertNotIn("digitized", errors)

    def test_dropped_members_leave_the_digits_and_the_bytes_of_the_rest(self):
        spills = self.generate(spills=9)
        full = read_lines(self.digitize(spills, "full.jsonl"))
        cases = [(["--drop", "mc_events"], ["mc_events"]),
                 (["--drop", "mc_events,daq_event_type", "--drop", "run_number"],
                  ["mc_events", "daq_event_type", "run_number"]),
                 (["--keep", "recon_events,spill_number"],
                  ["mc_events", "daq_event_type", "run_number"])]
        for options, dropped in cases:
            for jobs in ("1", "3"):
                written = read_lines(self.digitize(spills, "selected.jsonl", "--jobs", jobs,
                                                   *options))
                self.assertEqual(len(written), len(full))
                for line, whole in zip(written, full):
                    members, complete = member_texts(line), member_texts(whole)
                    self.assertEqual(sorted(members), sorted(set(complete) - set(dropped)))
                    for name, text in members.items():
                        self.assertEqual(text, complete[name])
        _, errors = self.ardonel("digitize", spills, "--drop", "mc_events", "--keep",
                                 "recon_events", status=2)
        self.assertIn("not allowed with argument", errors)
        _, errors = self.ardonel("digitize", spills, "--drop", "mc_events.kl_hits", status=2)
        self.assertEqual(errors, "ardonel digitize: --drop takes top-level members of the "
                                 "spill document only, not mc_events.kl_hits\n")

    def test_keep_also_keeps_the_recorded_errors(self):
        with open(self.path("bad.jsonl"), "wb") as stream:
            stream.write(json.dumps(NO_MOMENTUM_SPILL).encode() + b"\nnot JSON\n")
        written = documents(self.digitize(self.path("bad.jsonl"), "out.jsonl", "--keep",
                                          "recon_events", status=3))
        self.assertIn("No momentum in hit", written[0]["errors"]["Ardonel"][0])
        self.assertEqual(sorted(written[0]), ["errors"])
        self.assertIn("Failed to parse JSON text", written[1]["errors"]["Ardonel"][0])

    def test_the_run_seed_alone_sets_the_draws(self):
        spills = self.generate()
        first = read_lines(self.digitize(spills, "a.jsonl", "--seed", "7"))
        self.assertEqual(read_lines(self.digitize(spills, "b.jsonl", "--seed", "7")), first)
        other = documents(self.digitize(spills, "c.jsonl", "--seed", "8"))
        for seven, eight in zip(documents(self.path("a.jsonl")), other):
            self.assertEqual(seven["mc_events"], eight["mc_events"])
        self.assertNotEqual([kl_digits(document) for document in documents(self.path("a.jsonl"))],
                            [kl_digits(document) for document in other])

    def test_each_spill_is_seeded_from_the_run_seed_and_its_index(self):
        spills = self.generate(spills=6)
        output = read_lines(self.digitize(spills, "digits.jsonl"))
        digitizer = nebu.Ardonel()
        digitizer.birth(json.dumps(load_datacards(SHIPPED_DATACARDS)))
        for index, line in enumerate(read_lines(spills)):
            nebu.set_random_seed(spill_seed(DEFAULT_RUN_SEED, index))
            alone = nebu.to_json_text(digitizer.process(line))
            self.assertEqual(json.loads(alone), json.loads(output[index].decode("utf-8")))

    def test_without_input_the_example_spills_are_digitized(self):
        output, errors = self.ardonel("digitize")
        self.assertIn("example spills", errors)
        self.assertEqual(len(output.splitlines()), 10)
        self.assertTrue(all(kl_digits(json.loads(line.decode("utf-8")))
                            for line in output.splitlines()))


class RecordedErrorsTest(RunFolderTest):

    def write_input(self):
        good = read_lines(self.generate(spills=2))
        lines = [good[0], b"this is not JSON", b"", json.dumps(NO_MOMENTUM_SPILL).encode(),
                 b"  ", good[1]]
        with open(self.path("mixed.jsonl"), "wb") as stream:
            stream.write(b"\n".join(lines) + b"\n")
        return self.path("mixed.jsonl")

    def test_bad_lines_are_kept_in_place_and_counted(self):
        mixed = self.write_input()
        for jobs in ("1", "2"):
            summary_path = self.path("summary%s.json" % jobs)
            output, errors = self.ardonel("digitize", mixed, "-o", self.path("out.jsonl"),
                                          "--jobs", jobs, "--summary-json", summary_path,
                                          status=3)
            written = documents(self.path("out.jsonl"))
            self.assertEqual(len(written), 4)
            self.assertEqual([bool(document.get("errors")) for document in written],
                             [False, True, True, False])
            self.assertIn("Failed to parse JSON text", written[1]["errors"]["Ardonel"][0])
            self.assertIn("No momentum in hit", written[2]["errors"]["Ardonel"][0])
            with open(summary_path) as summary_file:
                summary = json.load(summary_file)
            self.assertEqual((summary["spills"], summary["blank_lines"],
                              summary["spills_with_errors"]), (4, 2, 2))
            self.assertEqual([entry["spill"] for entry in summary["first_errors"]], [1, 2])
            self.assertIn("2 spills with recorded errors", errors)
            self.assertIn("spill 2: Ardonel: No momentum in hit", errors)

    def test_the_digitizer_log_goes_to_its_own_file(self):
        mixed = self.write_input()
        for jobs in ("1", "2"):
            log = self.path("digitizer%s.log" % jobs)
            _, errors = self.ardonel("digitize", mixed, "-o", self.path("out.jsonl"),
                                     "--jobs", jobs, "--log", log, status=3)
            self.assertNotIn("Stack trace", errors)
            self.assertIn("2 spills with recorded errors", errors)
            with open(log) as log_file:
                self.assertEqual(log_file.read().count("Stack trace:"), 2)

    def test_a_message_of_every_spill_is_shown_three_times_then_counted(self):
        spills = self.generate(spills=40)
        geometry = self.path("cells0to15.json")
        with open(SHIPPED_GEOMETRY) as shipped:
            cells = json.load(shipped)
        cells["modules"] = [module for module in cells["modules"]
                            if module["properties"]["Cell"] < 16]
        with open(geometry, "w") as stream:
            json.dump(cells, stream)
        message = "Ardonel: No KL module for hit at Ardonel::make_kl_digits"
        written = documents(self.digitize(spills, "reference.jsonl", "--geometry", geometry,
                                          status=3))
        failed = [index for index, document in enumerate(written) if document.get("errors")]
        self.assertGreater(len(failed), 20)
        shown = ["spill %d: %s" % (index, message) for index in failed[:3]] + [
            "and %d more spills: %s" % (len(failed) - 3, message),
            "40 spills, 120 events, 480 KL hits, %d KL digits"
            % sum(len(kl_digits(document)) for document in written),
            "%d spills with recorded errors, 1 distinct message:" % len(failed),
            "  %d spills (first: spill %d): %s" % (len(failed), failed[0], message)]
        for options in ([], ["--jobs", "3"]):
            _, errors = self.ardonel("digitize", spills, "-o", self.path("out.jsonl"),
                                     "--geometry", geometry, *options, status=3)
            lines = errors.splitlines()
            self.assertEqual(lines[:-1], ["ardonel digitize: " + line for line in shown])
            self.assertIn("spills/s", lines[-1])
        _, errors = self.ardonel("digitize", spills, "-o", self.path("out.jsonl"),
                                 "--geometry", geometry, "-q", status=3)
        self.assertEqual(errors.splitlines(), ["ardonel digitize: " + line for line in shown[5:]])
        _, errors = self.ardonel("digitize", spills, "-o", self.path("out.jsonl"),
                                 "--geometry", geometry, "-v", status=3)
        self.assertEqual(errors.count("Stack trace:"), len(failed))
        self.assertIn("ardonel digitize: " + shown[3], errors)
        _, errors = self.ardonel("digitize", spills, "-v", "-q", status=2)
        self.assertIn("not allowed with argument", errors)

    def test_the_summary_counts_what_the_output_holds(self):
        spills = self.generate(spills=5, events=4, hits=6)
        self.ardonel("digitize", spills, "-o", self.path("out.jsonl"),
                     "--summary-json", self.path("summary.json"))
        written = documents(self.path("out.jsonl"))
        with open(self.path("summary.json")) as summary_file:
            summary = json.load(summary_file)
        self.assertEqual(summary["spills"], 5)
        self.assertEqual(summary["events"], 20)
        self.assertEqual(summary["kl_hits"], 120)
        self.assertEqual(summary["kl_digits"], sum(len(kl_digits(d)) for d in written))
        self.assertEqual(summary["spills_with_errors"], 0)

    def test_a_datacard_set_on_the_command_line_reaches_the_digitizer(self):
        spills = self.generate(spills=3)
        output = self.digitize(spills, "out.jsonl",
                               "--set", "V1724_Zero_Suppression_Threshold=1e9")
        self.assertEqual([kl_digits(document) for document in documents(output)], [[], [], []])


class UsageErrorTest(RunFolderTest):

    def test_errors_before_the_run_exit_2_with_a_message_and_no_output(self):
        with open(self.path("broken.json"), "w") as broken:
            broken.write("{\"KLpmtGain\": ")
        spills = self.generate(spills=2)
        cases = [
            (["--datacards", self.path("broken.json")], "is not JSON"),
            (["--datacards", self.path("absent.json")], "cannot read datacards"),
            (["--geometry", self.path("absent.json")],
             "cannot read geometry %s: No such file or directory" % self.path("absent.json")),
            (["--set", "KLpmtGain"], "--set needs KEY=VALUE"),
            (["--shard", "3/3"], "--shard K/N needs 0 <= K < N"),
            (["--shard", "one/3"], "--shard needs K/N"),
            (["--jobs", "-1"], "--jobs needs 0"),
            (["--first", "-1"], "--first needs 0 or more, not -1"),
            (["--count", "0"], "--count needs 1 or more, not 0"),
        ]
        for options, message in cases:
            _, errors = self.ardonel("digitize", spills, "-o", self.path("out.jsonl"),
                                     *options, status=2)
            self.assertIn(message, errors, options)
            self.assertEqual(len(errors.splitlines()), 1, errors)
            self.assertEqual(self.files(), ["broken.json", "spills.jsonl"], options)

    def test_a_count_that_is_no_number_exits_2(self):
        _, errors = self.ardonel("digitize", "--count", "many", status=2)
        self.assertIn("argument --count: invalid int value: 'many'", errors)

    def test_a_missing_input_exits_2(self):
        _, errors = self.ardonel("digitize", self.path("absent.jsonl"), status=2)
        self.assertIn("cannot read input", errors)

    def test_shards_without_manifests_out_of_order_do_not_merge(self):
        spills = self.generate(spills=5)
        shards = [self.digitize(spills, "shard%d.jsonl" % k, "--shard", "%d/2" % k)
                  for k in range(2)]
        for shard in shards:
            os.remove(shard + ".manifest.json")
        _, errors = self.ardonel("merge", "-o", self.path("merged.jsonl"), shards[1], shards[0],
                                 "--without-manifests", status=2)
        self.assertIn("do not interleave", errors)
        self.assertNotIn("merged.jsonl", self.files())


def on_a_terminal(arguments, cwd):
    """(exit status, what the terminal on standard output showed, standard
    error) of the run control."""
    terminal, run_side = pty.openpty()
    process = subprocess.Popen(ardonel_command(arguments), stdin=subprocess.PIPE,
                               stdout=run_side, stderr=subprocess.PIPE, cwd=cwd)
    os.close(run_side)
    shown = []
    reader = threading.Thread(target=read_terminal, args=(terminal, shown))
    reader.start()
    _, errors = process.communicate()
    reader.join()
    os.close(terminal)
    return process.returncode, b"".join(shown), errors.decode("utf-8")


class FirstCommandTest(RunFolderTest):
    """./ardonel digitize on a terminal, as a new user first runs it."""

    def test_without_arguments_the_digits_go_to_a_file_and_the_next_command_is_named(self):
        status, shown, errors = on_a_terminal(["digitize"], self.folder)
        self.assertEqual(status, 0, errors)
        self.assertEqual(shown, b"")
        self.assertEqual(self.files(), ["digits.jsonl", "digits.jsonl.manifest.json"])
        self.assertEqual(len(read_lines(self.path("digits.jsonl"))), 10)
        self.assertIn("ardonel digitize: 10 spills, 50 events, 200 KL hits", errors)
        self.assertTrue(errors.endswith("ardonel digitize: wrote digits.jsonl; next: "
                                        "./ardonel plot digits.jsonl\n"), errors)

    def test_an_existing_digits_file_is_replaced_only_when_named(self):
        with open(self.path("digits.jsonl"), "wb") as stream:
            stream.write(b"an earlier run\n")
        status, _, errors = on_a_terminal(["digitize"], self.folder)
        self.assertEqual(status, 2)
        self.assertEqual(errors, "ardonel digitize: digits.jsonl exists and is not replaced: "
                         "give -o digits.jsonl or --force to replace it, -o FILE for another "
                         "file, or -o - for standard output\n")
        self.assertEqual(read_lines(self.path("digits.jsonl")), [b"an earlier run"])
        for replacing in (["-o", "digits.jsonl"], ["--force"]):
            with open(self.path("digits.jsonl"), "wb") as stream:
                stream.write(b"an earlier run\n")
            status, _, errors = on_a_terminal(["digitize"] + replacing, self.folder)
            self.assertEqual(status, 0, errors)
            self.assertEqual(len(read_lines(self.path("digits.jsonl"))), 10)
            self.assertEqual("next:" in errors, replacing == ["--force"])

    def test_json_reaches_a_terminal_only_with_dash(self):
        status, shown, errors = on_a_terminal(["digitize", "-o", "-", "--quiet"], self.folder)
        self.assertEqual(status, 0, errors)
        self.assertEqual(len(shown.splitlines()), 10)
        self.assertEqual(self.files(), [])


class StreamTest(RunFolderTest):

    def test_standard_input_and_output_in_a_pipe(self):
        generator = subprocess.Popen(ardonel_command(["generate", "-o", "-", "--spills", "4"]),
                                     stdout=subprocess.PIPE)
        digitizer = subprocess.Popen(ardonel_command(["digitize", "-", "--quiet", "--jobs", "2"]),
                                     stdin=generator.stdout, stdout=subprocess.PIPE)
        generator.stdout.close()
        piped, _ = digitizer.communicate()
        self.assertEqual((generator.wait(), digitizer.returncode), (0, 0))
        self.generate("spills.jsonl", spills=4, events=10, hits=10, seed=1)
        self.assertEqual(piped.splitlines(),
                         read_lines(self.digitize(self.path("spills.jsonl"), "out.jsonl")))


class InterruptTest(RunFolderTest):

    def wait_for_partial_output(self, process):
        deadline = time.time() + 60
        while time.time() < deadline and process.poll() is None:
            # The output's .part file, not its manifest's, fills as the run goes.
            partial = [name for name in self.files() if name.endswith(".part")]
            if any(os.path.getsize(self.path(name)) > 0 for name in partial):
                return
            time.sleep(0.02)
        self.fail("no partial output appeared")

    def test_an_interrupted_run_leaves_no_complete_looking_output(self):
        long_input = self.long_input(100)
        for jobs, signal_number, status in [("1", signal.SIGINT, 130), ("2", signal.SIGINT, 130),
                                            ("2", signal.SIGTERM, 143)]:
            process = subprocess.Popen(
                ardonel_command(["digitize", long_input, "-o", self.path("out.jsonl"),
                                 "--quiet", "--jobs", jobs]), stderr=subprocess.PIPE)
            self.wait_for_partial_output(process)
            process.send_signal(signal_number)
            _, errors = process.communicate()
            self.assertEqual(process.returncode, status, errors)
            self.assertEqual(self.files(), ["long.jsonl", "spills.jsonl"])

    def test_a_worker_that_dies_ends_the_run_without_output(self):
        long_input = self.long_input(100)
        process = subprocess.Popen(
            ardonel_command(["digitize", long_input, "-o", self.path("out.jsonl"), "--quiet",
                             "--jobs", "2"]), stderr=subprocess.PIPE)
        self.wait_for_partial_output(process)
        with open("/proc/%d/task/%d/children" % (process.pid, process.pid)) as children:
            worker = int(children.read().split()[0])
        os.kill(worker, signal.SIGKILL)
        _, errors = process.communicate()
        self.assertEqual(process.returncode, 1, errors)
        self.assertIn(b"a worker process ended unexpectedly", errors)
        self.assertEqual(self.files(), ["long.jsonl", "spills.jsonl"])


if __name__ == "__main__":
    unittest.main()
