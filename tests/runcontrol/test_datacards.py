"""Datacards checked before birth: misspelt keys with a suggestion, other
modules' keys passed by (refused with --strict), values of
the wrong type or out of range named with their key, comments in datacards
files, and ./ardonel check, which prints what a run would use."""
from __future__ import absolute_import

import collections
import json
import os
import re
import subprocess
import threading
import time
import unittest

from ardonel_run.compat import text_types
from ardonel_run.kl.datacards import (SHIPPED_DATACARDS, foreign_keys_line, load_datacards,
                                      resolved_datacards, without_comments)
from ardonel_run.kl.datacards_keys import (ABOVE_ZERO, KNOWN_KEYS, NOT_NEGATIVE, REAL, between,
                                           datacards_problems, foreign_keys, key, key_problem)
from ardonel_run.kl.model import model_mean_charge
from runcontrol_support import RunFolderTest, ardonel_command, read_lines

WAIT_SECONDS = 60


class CommentTest(unittest.TestCase):

    def test_comments_become_white_space_but_not_inside_strings(self):
        cases = [
            ('{"a": 1} // the end', '{"a": 1}' + " " * 11),
            ('{"a": /* one */ 1}', '{"a": ' + " " * 9 + ' 1}'),
            ('{"a": "x // y", "b": "/* z */"}', '{"a": "x // y", "b": "/* z */"}'),
            ('{"a": "q\\" // p"} // c', '{"a": "q\\" // p"} ' + " " * 4),
            ('{"a": "back\\\\"} // c', '{"a": "back\\\\"} ' + " " * 4),
            ('{/* two\nlines */"a": 1}', '{' + " " * 6 + '\n' + " " * 8 + '"a": 1}'),
            ('{"a": 1 /* unclosed', '{"a": 1 /* unclosed'),
            ('{"a": 1}\n// last line', '{"a": 1}\n' + " " * 12),
        ]
        for text, expected in cases:
            self.assertEqual(without_comments(text), expected, text)



class CommentedFileTest(RunFolderTest):

    def test_a_datacards_file_with_comments_gives_the_shipped_cards(self):
        with open(SHIPPED_DATACARDS) as shipped:
            lines = shipped.read().splitlines()
        commented = ["// KL datacards, commented", lines[0]] + [
            line + "  // a \"quoted\" /* note" for line in lines[1:-1]] + [
            "/* the end,", "   two lines */ " + lines[-1]]
        path = self.path("datacards.json")
        with open(path, "w") as stream:
            stream.write("\n".join(commented))
        expected = load_datacards(SHIPPED_DATACARDS)
        written = load_datacards(path)
        for cards in (expected, written):
            cards.pop("simulation_geometry_filename")
        self.assertEqual(written, expected)

    def test_the_chains_file_names_lie_beside_the_datacards_file(self):
        """The digitizer's and the reconstruction's keys of files, with the
        digitizer's keys alone or beside another module's."""
        folder = os.path.dirname(self.path("datacards.json"))
        for cards in ({"KLcalibrationFilename": "gains.json"},
                      {"KLrecoCalibrationFilename": "reco.json"},
                      {"KLcalibrationFilename": "gains.json", "KLrecoCalibrationFilename": "/r.json",
                       "KLpmtGain": 2000}):
            path = self.write("datacards.json", json.dumps(cards))
            loaded = load_datacards(path)
            expected = dict((key, value if not isinstance(value, text_types) or value.startswith("/")
                             else os.path.join(folder, value)) for key, value in cards.items())
            self.assertEqual(expected, dict(loaded), cards)


class KeyProblemTest(unittest.TestCase):

    def test_values_the_digitizer_reads_as_meant_pass(self):
        cases = [("KLpmtGain", 2.7), ("KLpmtGain", 0), ("KLpmtGain", -0.5),
                 ("KLpmtSigmaGain", 0),
                 ("V1724_Zero_Suppression_Threshold", 1e9),
                 ("V1724_Zero_Suppression_Threshold", -5), ("KLquantumEff", 0),
                 ("KLattLengthLong", 1e-9), ("KLadcConversionFactor", -500.0),
                 ("Do_V1724_Zero_Suppression", False), ("simulation_geometry_filename", "g.json")]
        for name, value in cases:
            self.assertIsNone(key_problem(name, value), (name, value))

    def test_each_problem_names_the_key_and_the_value(self):
        cases = [
            ("V1724_Zero_Supression_Threshold", 2000, "unknown datacards key "
             "V1724_Zero_Supression_Threshold; did you mean V1724_Zero_Suppression_Threshold?"),
            ("klpmtgain", 2, "unknown datacards key klpmtgain; did you mean KLpmtGain?"),
            ("KLquantumEfficiency", 0.2, "did you mean KLquantumEff?"),
            ("KLquantumEff", -1, "KLquantumEff is -1; it must be 0 or more"),
            ("KLpmtGain", -2000, "KLpmtGain is -2000; it must be from 0 (a negative gain "
                                 "never gives a digit) to 2147483647"),
            ("KLpmtGain", -1.5, "KLpmtGain is -1.5; it must be from 0"),
            ("KLattLengthShort", 0, "KLattLengthShort is 0; it must be above 0"),
            ("KLconversionFactor", -1e-4, "KLconversionFactor is -0.0001; it must be above 0"),
            ("KLadcConversionFactor", 0.0, "KLadcConversionFactor is 0.0; it must be other "
                                           "than 0"),
            ("KLpmtGain", "abc", 'KLpmtGain is "abc", not a number (read as an integer'),
            ("KLpmtGain", True, "KLpmtGain is true, not a number"),
            ("KLpmtGain", 3e9, "KLpmtGain is 3000000000.0; it must be from 0 (a negative gain "
                               "never gives a digit) to 2147483647"),
            ("KLpmtSigmaGain", 3e9, "KLpmtSigmaGain is 3000000000.0; it must be within the "
                                    "32-bit range"),
            ("KLlightGuideEff", None, "KLlightGuideEff is null, not a number"),
            ("KLlightGuideEff", [0.85], "KLlightGuideEff is [0.85], not a number"),
            ("V1724_Zero_Suppression_Threshold", 10.5,
             "V1724_Zero_Suppression_Threshold is 10.5, not an integer"),
            ("Do_V1724_Zero_Suppression", 1, "Do_V1724_Zero_Suppression is 1, not true or false"),
            ("Do_V1724_Zero_Suppression", "true",
             'Do_V1724_Zero_Suppression is "true", not true or false'),
            ("simulation_geometry_filename", ["KL.json"],
             'simulation_geometry_filename is ["KL.json"], not a file name (a string)'),
        ]
        for name, value, message in cases:
            problem = key_problem(name, value)
            self.assertIn(message, problem or "", "%s=%r" % (name, value))

    def test_another_modules_key_passes_unless_strict_and_a_near_miss_never(self):
        self.assertIsNone(key_problem("colour", "blue"))
        self.assertEqual(key_problem("colour", "blue", strict=True),
                         "unknown datacards key colour: not read by the KL digitizer (--strict)")
        for strict in (False, True):
            self.assertEqual(key_problem("KLPMTGAIN", 2, strict=strict),
                             "unknown datacards key KLPMTGAIN; did you mean KLpmtGain?")

    def test_foreign_keys_are_the_unknown_keys_that_misspell_none(self):
        datacards = collections.OrderedDict(load_datacards(SHIPPED_DATACARDS))
        self.assertIsNone(foreign_keys_line(datacards))
        datacards.update([("some_other_module_key", 1), ("KLquantumEf", 0.2),
                          ("TOFcalibration", "t.json")])
        self.assertEqual(foreign_keys(datacards), ["some_other_module_key", "TOFcalibration"])
        self.assertEqual(foreign_keys_line(datacards), "not read by the KL digitizer: "
                         "some_other_module_key, TOFcalibration")

    def test_problems_are_led_by_where_the_key_came_from_and_missing_keys_count(self):
        datacards, origins = resolved_datacards(
            SHIPPED_DATACARDS, settings=[("KLquantumEff", -1), ("KLpmtGian", 2)])
        del datacards["KLattLengthShort"]
        self.assertEqual(datacards_problems(datacards, origins), [
            "--set KLquantumEff=-1: KLquantumEff is -1; it must be 0 or more",
            "--set KLpmtGian=2: unknown datacards key KLpmtGian; did you mean KLpmtGain?",
            "datacards %s: KLattLengthShort is missing" % SHIPPED_DATACARDS])

    def test_optional_keys_ranges_and_keys_that_need_others(self):
        table = collections.OrderedDict((entry.name, entry) for entry in [
            key("KLfibreLightSpeed", REAL, ABOVE_ZERO, "mm/ns", required=False),
            key("KLtimeResolution", REAL, NOT_NEGATIVE, "ns", required=False,
                needs=["KLfibreLightSpeed"]),
            key("KLgainMiscalibrationSpread", REAL, between(0, 1), required=False)])
        cases = [({}, []),
                 ({"KLfibreLightSpeed": 200.0, "KLtimeResolution": 0.5}, []),
                 ({"KLtimeResolution": 0.5}, ["here: KLtimeResolution needs KLfibreLightSpeed"]),
                 ({"KLgainMiscalibrationSpread": 1.5},
                  ["here: KLgainMiscalibrationSpread is 1.5; it must be from 0 to 1"])]
        for datacards, problems in cases:
            self.assertEqual(datacards_problems(datacards, {None: "here"}, table), problems)

    def test_the_shipped_datacards_are_every_required_key(self):
        shipped = load_datacards(SHIPPED_DATACARDS)
        self.assertEqual(datacards_problems(shipped, {}), [])
        self.assertEqual(sorted(shipped), sorted(key.name for key in KNOWN_KEYS.values()
                                                 if key.required))


class RefusedBeforeAnySpillTest(RunFolderTest):
    """Each refusal ends the run with status 2 while its spills are still
    to come on a pipe that stays open, so no spill can have been read."""

    def refused(self, *options):
        process = subprocess.Popen(
            ardonel_command(["digitize", "-", "-o", self.path("out.jsonl")] + list(options)),
            stdin=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.time() + WAIT_SECONDS
        while process.poll() is None and time.time() < deadline:
            time.sleep(0.02)
        if process.poll() is None:
            process.kill()
        errors = process.communicate()[1].decode("utf-8")
        self.assertEqual(process.returncode, 2, errors)
        return errors.splitlines()

    def test_unknown_keys_bad_types_and_ranges(self):
        cards = self.write("cards.json", json.dumps(dict(load_datacards(SHIPPED_DATACARDS),
                                                         KLlightGuideEf=0.85)))
        cases = [
            (["--set", "V1724_Zero_Supression_Threshold=2000"],
             ["--set V1724_Zero_Supression_Threshold=2000: unknown datacards key "
              "V1724_Zero_Supression_Threshold; did you mean V1724_Zero_Suppression_Threshold?"]),
            (["--set", "KLquantumEff=-1"],
             ["--set KLquantumEff=-1: KLquantumEff is -1; it must be 0 or more"]),
            (["--set", "KLpmtGain=abc"],
             ['--set KLpmtGain=abc: KLpmtGain is "abc", not a number (read as an integer, a '
              'real cut to its integer part)']),
            (["--datacards", cards],
             ["datacards %s: unknown datacards key KLlightGuideEf; did you mean "
              "KLlightGuideEff?" % cards]),
            (["--set", "KLquantumEff=-1", "--set", "Do_V1724_Zero_Suppression=yes"],
             ["--set KLquantumEff=-1: KLquantumEff is -1; it must be 0 or more",
              '--set Do_V1724_Zero_Suppression=yes: Do_V1724_Zero_Suppression is "yes", not '
              'true or false']),
        ]
        for options, messages in cases:
            self.assertEqual(self.refused(*options),
                             ["ardonel digitize: " + message for message in messages], options)
            self.assertEqual(self.files(), ["cards.json"], options)

    def test_a_commented_datacards_file_digitizes_as_the_shipped_one(self):
        with open(SHIPPED_DATACARDS) as shipped:
            text = shipped.read().replace("{", "{ // KL cards\n", 1)
        cards = self.write("cards.json", text.replace(
            '"geometry/KL.json"', '"%s" /* the shipped cells */'
            % load_datacards(SHIPPED_DATACARDS)["simulation_geometry_filename"]))
        spills = self.generate()
        self.assertEqual(read_lines(self.digitize(spills, "a.jsonl", "--datacards", cards)),
                         read_lines(self.digitize(spills, "b.jsonl")))


def _spread(values):
    mean = sum(values) / len(values)
    return (sum((value - mean) ** 2 for value in values) / len(values)) ** 0.5


class CheckCommandTest(RunFolderTest):

    def test_prints_the_resolved_datacards_the_cells_and_the_expected_means(self):
        output, _ = self.ardonel("check", "--set", "KLpmtGain=2500.9")
        text = output.decode("utf-8")
        self.assertIn("KLpmtGain                         2500.9  electrons per photoelectron"
                      "  (from --set KLpmtGain=2500.9)", text)
        self.assertIn("KLquantumEff                      0.25\n", text)
        self.assertIn("32 KL cells, numbered 0-31", text)
        self.assertIn("PMT 0 to PMT 1: 1000 mm; cell centres at y from -465 to 465 mm", text)
        datacards = load_datacards(SHIPPED_DATACARDS)
        datacards["KLpmtGain"] = 2500.9
        rows = dict((place, [float(mean) for mean in means.split()]) for place, means in
                    re.findall(r"^    (at PMT 0|middle|at PMT 1) +(\d+ +\d+)$", text, re.M))
        expected = {"at PMT 0": (0.0, 1000.0), "middle": (500.0, 500.0),
                    "at PMT 1": (1000.0, 0.0)}
        self.assertEqual(sorted(rows), sorted(expected))
        for place, distances in expected.items():
            self.assertEqual(rows[place], [round(model_mean_charge(datacards, 10.0, distance))
                                           for distance in distances], place)
        self.assertIn("zero suppression on: a digit is written above 10 ADC counts", text)

    def test_prints_the_calibration_files_channels_in_channel_order(self):
        calibration = self.write("calibration.json", (
            '{"description": "bench test", // dead first, by channel below\n'
            ' "channels": [{"cell": 9, "pmt": 1, "pedestal": 97, "noise": 6.5},\n'
            '  {"cell": 4, "pmt": 1, "dead": true}, {"cell": 4, "pmt": 0, "gain": 1.04}]}\n'))
        output, _ = self.ardonel("check", "--set", "KLcalibrationFilename=" + calibration,
                                 "--set", "KLgainMiscalibrationSpread=0.02",
                                 "--set", "KLmiscalibrationSeed=11")
        text = output.decode("utf-8")
        shipped_datacards = load_datacards(SHIPPED_DATACARDS)
        middle = model_mean_charge(shipped_datacards, 10.0, 500.0)
        self.assertIn("calibration %s: 3 of the 64 readout channels differ from the datacards\n"
                      "  bench test\n"
                      "  cell 4 PMT 0: gain 1.04 (10 MeV at the middle: %.0f ADC counts, not "
                      "%.0f)\n"
                      "  cell 4 PMT 1: dead\n"
                      "  cell 9 PMT 1: pedestal 97 ADC counts, noise sigma 6.5 ADC counts\n"
                      "  and every channel's gain times max(0, 1 + 0.02 g), g drawn at birth "
                      "with KLmiscalibrationSeed 11\n"
                      % (calibration, model_mean_charge(shipped_datacards, 10.0, 500.0, 1.04),
                         middle),
                      text)
        shipped, _ = self.ardonel("check")
        self.assertNotIn(b"calibration", shipped)

    def test_prints_the_gains_each_channel_gets_at_birth(self):
        calibration = self.write("calibration.json", (
            '{"channels": [{"cell": 4, "pmt": 1, "dead": true},'
            ' {"cell": 4, "pmt": 0, "gain": 1.04}]}'))
        spread = ("--set", "KLgainMiscalibrationSpread=0.02", "--set", "KLmiscalibrationSeed=11")
        runs = {}
        for name, settings in (("drawn", spread),
                               ("drawn and file", spread + ("--set", "KLcalibrationFilename="
                                                            + calibration)),
                               ("another seed", spread + ("--set", "KLmiscalibrationSeed=12")),
                               ("none", ())):
            output, _ = self.ardonel("check", "--json", *settings)
            runs[name] = json.loads(output.decode("utf-8"))["channels"]
        channels = [(channel["cell"], channel["pmt"]) for channel in runs["drawn"]]
        self.assertEqual(channels, [(cell, pmt) for cell in range(32) for pmt in (0, 1)])
        self.assertEqual([channel["gain"] for channel in runs["none"]], [1.0] * 64)
        drawn = [channel["gain"] for channel in runs["drawn"]]
        self.assertTrue(0.005 < _spread(drawn) < 0.04, _spread(drawn))
        self.assertNotEqual(drawn, [channel["gain"] for channel in runs["another seed"]])
        # The file's gain times the same draw; a dead channel keeps its draw.
        for drawn_channel, filed in zip(runs["drawn"], runs["drawn and file"]):
            factor = 1.04 if (filed["cell"], filed["pmt"]) == (4, 0) else 1.0
            self.assertAlmostEqual(filed["gain"], factor * drawn_channel["gain"], places=12)
            self.assertEqual(filed["dead"], (filed["cell"], filed["pmt"]) == (4, 1))
        output, _ = self.ardonel("check", *spread)
        self.assertIn("cell  0 %.5f %.5f   cell  1" % tuple(drawn[:2]), output.decode("utf-8"))
        plain, _ = self.ardonel("check")
        self.assertNotIn(b"gains at birth", plain)

    def test_another_modules_key_is_listed_and_marked(self):
        output, errors = self.ardonel("check", "--set", "TOF_cut=1.5")
        self.assertIn("  TOF_cut                           1.5  (not read by the KL digitizer)"
                      "  (from --set TOF_cut=1.5)\n", output.decode("utf-8"))
        self.assertEqual(errors.splitlines(), ["ardonel check: not read by the KL digitizer: "
                                               "TOF_cut"])

    def test_datacards_through_a_pipe_are_read_once(self):
        fifo = self.path("cards.fifo")
        os.mkfifo(fifo)
        datacards = load_datacards(SHIPPED_DATACARDS)
        writer = threading.Thread(target=_write_to, args=(fifo, json.dumps(datacards)))
        writer.start()
        output, _ = self.ardonel("check", "--datacards", fifo)
        writer.join()
        self.assertIn(b"32 KL cells", output)

    def test_exits_2_with_every_problem(self):
        with open(self.path("broken.json"), "w") as geometry:
            geometry.write("{")
        cases = [
            (["--set", "KLquantumEff=-1", "--set", "KLpmtGian=2"],
             ["--set KLquantumEff=-1: KLquantumEff is -1; it must be 0 or more",
              "--set KLpmtGian=2: unknown datacards key KLpmtGian; did you mean KLpmtGain?"]),
            (["--geometry", self.path("broken.json")],
             ["the digitizer's birth failed: Geometry file '%s' is not JSON"
              % self.path("broken.json")]),
        ]
        for options, messages in cases:
            output, errors = self.ardonel("check", *options, status=2)
            self.assertEqual(output, b"")
            lines = errors.splitlines()
            self.assertEqual(len(lines), len(messages), errors)
            for line, message in zip(lines, messages):
                self.assertTrue(line.startswith("ardonel check: " + message), line)


def _write_to(path, text):
    with open(path, "w") as stream:
        stream.write(text)


if __name__ == "__main__":
    unittest.main()
