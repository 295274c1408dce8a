"""Spill text handed to process as bytes and as the interpreter's text gives
the digits committed in golden files, byte for byte: the shipped examples and
the generated spills of the run control's golden outputs, and a catalogue of
edge lines whose records (digits, or the parser's recorded failure) were made
before the fast text reader existed."""
from __future__ import absolute_import

import json
import os
import unittest

import nebu

from ardonel_run.kl.datacards import SHIPPED_DATACARDS, load_datacards
from ardonel_run.spill_seeds import spill_seed

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.join(HERE, os.pardir, os.pardir, os.pardir)
SHARE_DIR = os.path.join(REPOSITORY, "share")
RUNCONTROL_GOLDEN = os.path.join(REPOSITORY, "tests", "runcontrol", "golden")
GOLDEN = os.path.join(HERE, "golden")
RUN_SEED = 1


def lines_of(path):
    """The lines of a file as bytes, each with its line break "\n": a carriage
    return inside a line stays in it."""
    with open(path, "rb") as stream:
        text = stream.read()
    return [line + b"\n" for line in text.split(b"\n")[:-1]]


def as_str(line):
    """The line as the interpreter's str when that is not a byte string (its
    text under Python 3), or None: under Python 2.7 str is the bytes, and
    a line that is no UTF-8 has no text."""
    if isinstance(line, str):
        return None
    try:
        return line.decode("utf-8")
    except UnicodeDecodeError:
        return None


class TextProcessTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.digitizer = nebu.Ardonel()
        cls.digitizer.birth(json.dumps(load_datacards(SHIPPED_DATACARDS)))

    def digitized(self, index, data):
        """The output line of spill data at index, as the run control seeds it."""
        nebu.set_random_seed(spill_seed(RUN_SEED, index))
        text = nebu.to_json_text(self.digitizer.process(data))
        return (text if isinstance(text, bytes) else text.encode("utf-8")) + b"\n"

    def assert_golden(self, spills, golden, strip_line_breaks=False):
        self.assertEqual(len(spills), len(golden))
        for index, (spill, expected) in enumerate(zip(spills, golden)):
            if strip_line_breaks:
                spill = spill[:-1]
            forms = [("bytes", spill)]
            text = as_str(spill)
            if text is not None:
                forms.append(("str", text))
            for form, data in forms:
                written = self.digitized(index, data)
                # assertEqual on kilobytes of digits would print them all.
                self.assertTrue(written == expected,
                                "line %d as %s gives\n%r\nnot\n%r" % (index, form, written[:400],
                                                                      expected[:400]))

    def test_shipped_examples(self):
        self.assert_golden(lines_of(os.path.join(SHARE_DIR, "examples", "spills.jsonl")),
                           lines_of(os.path.join(RUNCONTROL_GOLDEN, "examples.digits.jsonl")))

    def test_generated_spills_of_a_hundred_hits_per_event(self):
        self.assert_golden(lines_of(os.path.join(RUNCONTROL_GOLDEN, "hits100.jsonl")),
                           lines_of(os.path.join(RUNCONTROL_GOLDEN, "hits100.digits.jsonl")))

    def test_edge_lines_keep_their_digits_and_their_recorded_failures(self):
        # Each edge line is taken without its line break, which some of them
        # are about (trailing text, white space, a carriage return).
        self.assert_golden(lines_of(os.path.join(GOLDEN, "edge_spills.jsonl")),
                           lines_of(os.path.join(GOLDEN, "edge_spills.digits.jsonl")),
                           strip_line_breaks=True)


if __name__ == "__main__":
    unittest.main()
