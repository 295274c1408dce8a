"""Strict JSON files: every key once, a file where a file is meant, and a
bound on the size."""
from __future__ import absolute_import

import os
import shutil
import tempfile
import unittest

from ardonel_run.input.strict_json import read_bounded, read_json_object, refuse_duplicate_keys
from ardonel_run.run_errors import UsageError


class StrictJsonTest(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="ardonel-strict-json-")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def file_with(self, text):
        path = os.path.join(self.folder, "cards.json")
        with open(path, "wb") as stream:
            stream.write(text)
        return path

    def refusal(self, path, **options):
        with self.assertRaises(UsageError) as raised:
            read_json_object(path, "datacards", **options)
        return str(raised.exception)

    def test_a_key_given_twice_in_one_object_names_both_lines(self):
        cases = [
            (b'{"KLpmtGain": 2000,\n "KLpmtGain": 4000}', "KLpmtGain", 1, 2),
            (b'{"channels": [],\n "a": {"channels": 1},\n\n "channels": []}', "channels", 1, 4),
            (b'{"a": [{"k": 1}, {"k": 2}],\n "b": {"k": 1, "k" : 2}}', "k", 2, 2),
            (b'{"s": "a \\"k\\": string\\n",\n "k": 1,\n "k": 2}', "k", 2, 3),
        ]
        for text, key, first, second in cases:
            message = self.refusal(self.file_with(text))
            self.assertIn("gives key %s twice: at line %d and at line %d" % (key, first, second),
                          message)

    def test_only_duplicates_are_refused_where_the_reader_names_the_rest(self):
        with self.assertRaises(UsageError) as raised:
            refuse_duplicate_keys('{"channels": [],\n "channels": []}', "calibration file", "c")
        self.assertEqual(str(raised.exception),
                         "calibration file c gives key channels twice: at line 1 and at line 2")
        for text in ('{"channels": [', "not JSON", '{"a": {"k": 1}, "b": {"k": 2}}'):
            refuse_duplicate_keys(text, "calibration file", "c")

    def test_keys_of_different_objects_may_repeat(self):
        path = self.file_with(b'{"a": {"k": 1}, "b": {"k": 2}, "k": [{"k": 3}]}')
        self.assertEqual(list(read_json_object(path, "datacards").keys()), ["a", "b", "k"])

    def test_only_a_regular_file_unless_streams_are_allowed(self):
        fifo = os.path.join(self.folder, "cards.fifo")
        os.mkfifo(fifo)
        self.assertEqual(self.refusal(fifo), "datacards %s is not a regular file" % fifo)
        self.assertIn("is not a regular file", self.refusal(os.devnull))
        self.assertIn("Is a directory", self.refusal(self.folder))

    def test_a_file_past_the_limit_is_refused(self):
        path = self.file_with(b" " * 100 + b"{}")
        with self.assertRaises(UsageError) as raised:
            read_bounded(path, "manifest", limit=101)
        self.assertEqual(str(raised.exception), "manifest %s is larger than 101 bytes" % path)
        self.assertEqual(read_bounded(path, "manifest", limit=102), b" " * 100 + b"{}")
        with self.assertRaises(UsageError) as raised:
            read_bounded("/dev/zero", "calibration file", streams=True, limit=1000)
        self.assertIn("is larger than 1000 bytes", str(raised.exception))


if __name__ == "__main__":
    unittest.main()
