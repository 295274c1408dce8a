"""Processing and failure handling of the map base, through the test map
module: what a failing spill gives back, what is logged, and what leaves
process as a Python error."""
from __future__ import absolute_import, print_function

import os
import sys
import tempfile
import unittest

import nebu
import _ProbeMap


class CapturedStandardError(object):
    """Catches what is written to file descriptor 2, where the framework's log
    stream and C++'s standard error go, while the block runs."""

    def __enter__(self):
        sys.stderr.flush()
        self._file = tempfile.TemporaryFile()
        self._saved = os.dup(2)
        os.dup2(self._file.fileno(), 2)
        self.text = ""
        return self

    def __exit__(self, *exc_info):
        sys.stderr.flush()
        os.dup2(self._saved, 2)
        os.close(self._saved)
        self._file.seek(0)
        self.text = self._file.read().decode("utf-8", "replace")
        self._file.close()
        return False


class MapBaseTest(unittest.TestCase):

    def setUp(self):
        self.probe = _ProbeMap.ProbeMap()

    def process_logged(self, spill):
        with CapturedStandardError() as captured:
            document = nebu.to_dict(self.probe.process(spill))
        return document, captured.text

    def test_a_failure_part_way_keeps_what_process_added(self):
        cases = [
            ("framework", "ProbeMap was asked to fail at ProbeMap::_process"),
            ("standard", "ProbeMap was asked to fail"),
            ("surprise", 'Unknown failure kind "surprise" at ProbeMap::_process'),
        ]
        for kind, message in cases:
            spill = {"payload": {"hits": [1, 2]}, "raise": kind}
            document, _ = self.process_logged(spill)
            self.assertEqual({"payload": {"hits": [1, 2]}, "raise": kind,
                              "copy": {"hits": [1, 2]},
                              "errors": {"ProbeMap": [message]}}, document, kind)

    def test_only_the_frameworks_exception_writes_its_stack_trace(self):
        cases = [
            ({"raise": "framework"}, True),
            (7, True),
            (b"{", True),
            ({"raise": "standard"}, False),
            (b"[1]", False),
            ({"payload": 1}, False),
        ]
        for spill, logged in cases:
            _, log = self.process_logged(spill)
            if logged:
                self.assertTrue(log.startswith("Stack trace:"), repr((spill, log)))
                self.assertGreater(len(log.strip()), len("Stack trace:"), repr(spill))
                self.assertTrue(log.endswith("\n"), repr(spill))
                self.assertNotIn("Unhandled exception", log)
            else:
                self.assertEqual("", log, repr(spill))

    def test_a_thrown_value_that_is_no_exception_becomes_a_runtime_error(self):
        with CapturedStandardError() as captured:
            with self.assertRaises(RuntimeError) as raised:
                self.probe.process({"payload": 1, "raise": "foreign"})
        self.assertEqual("ProbeMap threw an unhandled exception at MapBase::process_pyobj",
                         str(raised.exception))
        self.assertEqual("", captured.text)
        # The module goes on.
        self.assertEqual({"payload": 2, "copy": 2},
                         nebu.to_dict(self.probe.process({"payload": 2})))

    def test_the_same_spill_in_every_form_gives_the_same_document(self):
        text = '{"payload": [3, 4], "run_number": 1}'
        from_dict = nebu.to_dict(self.probe.process({"payload": [3, 4], "run_number": 1}))
        from_text = nebu.to_dict(self.probe.process(text.encode("utf-8")))
        from_capsule = nebu.to_dict(self.probe.process(
            self.probe.process(text.encode("utf-8"))))
        self.assertEqual({"payload": [3, 4], "run_number": 1, "copy": [3, 4]}, from_dict)
        self.assertEqual(from_dict, from_text)
        self.assertEqual(from_dict, from_capsule)

    def test_failures_of_successive_modules_accumulate(self):
        first = self.probe.process({"payload": 1, "raise": "standard"})
        second = self.probe.process(first)
        self.assertEqual(["ProbeMap was asked to fail", "ProbeMap was asked to fail"],
                         nebu.to_dict(second)["errors"]["ProbeMap"])
        # The earlier result is only read.
        self.assertEqual(["ProbeMap was asked to fail"],
                         nebu.to_dict(first)["errors"]["ProbeMap"])

    def test_datacards_and_the_spill_choose_what_is_copied(self):
        self.probe.birth('{"source": "a", "target": "b"}')
        self.assertEqual({"a": 1, "c": 2, "b": 1},
                         nebu.to_dict(self.probe.process({"a": 1, "c": 2})))
        self.assertEqual({"a": 1, "c": 2, "probe_source": "c", "b": 2},
                         nebu.to_dict(self.probe.process({"a": 1, "c": 2,
                                                          "probe_source": "c"})))


if __name__ == "__main__":
    unittest.main()
