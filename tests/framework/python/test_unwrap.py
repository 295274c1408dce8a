"""What process makes of each kind of input, through the test map module.

Every kind the framework accepts becomes a spill document that the module
extends; every other kind comes back as the empty spill document with the
failure recorded under "errors". Nothing the caller passed in changes, no
reference is kept and no Python error is left pending.
"""
from __future__ import absolute_import, print_function

import ctypes
import datetime
import json
import sys
import unittest

import nebu
import _ProbeMap

PYTHON2 = sys.version_info[0] == 2
EMPTY_SPILL = {"run_number": 0, "spill_number": 0}
NOT_A_DATA_TYPE = ("Could not parse PyObject as a valid data type at "
                   "PyObjectWrapper::lazy_unwrap")
NO_LAZY_CONVERSION = "Failed to do the lazy conversion at PyObjectWrapper::unwrap_pyobject"
DISALLOWED = ("Attempt to make disallowed conversion between types at "
              "DisallowedConverter::convert")
UNDUMPABLE = ("Failed to extract string from dumps output at "
              "PyDictStringConverter::_convert")


class SubDict(dict):
    pass


class UnreadableDict(dict):
    """Python 3 copies a dictionary whose type iterates in its own way through
    its keys(); Python 2.7 copies the dictionary's own items."""
    def keys(self):
        raise RuntimeError("no keys")

    def __iter__(self):
        raise RuntimeError("no iteration")


class RaisingProxy(nebu.ObjectProxy):
    def Class_Name(self):
        raise RuntimeError("this proxy cannot name its class")


class NumberProxy(nebu.ObjectProxy):
    def Class_Name(self):
        return 5


class RenamedProxy(nebu.ObjectProxy):
    """Names a known class but holds no object of it."""
    def Class_Name(self):
        return "NEBU::RunHeaderData"


# A ctypes call into the Python API raises whatever error is pending when it
# returns; bound once, so that nothing runs in between that might clear it.
PYERR_OCCURRED = ctypes.pythonapi.PyErr_Occurred
PYERR_OCCURRED.restype = ctypes.c_void_p


def reference_counts(value):
    # The counts a conversion must leave as they were: of the input, of the
    # json module and of its dumps function.
    return (sys.getrefcount(value), sys.getrefcount(json), sys.getrefcount(json.dumps))


def failed(message):
    document = dict(EMPTY_SPILL)
    document["errors"] = {"ProbeMap": [message]}
    return document


class UnwrapTest(unittest.TestCase):

    def setUp(self):
        self.probe = _ProbeMap.ProbeMap()

    def processed(self, value):
        """The document process returns for value; checks that the call kept
        no reference, changed nothing and left no error pending."""
        before = repr(value)
        counts = reference_counts(value)
        result = self.probe.process(value)
        self.assertIsNone(PYERR_OCCURRED())
        self.assertEqual(counts, reference_counts(value))
        self.assertEqual(before, repr(value))
        return nebu.to_dict(result)

    def check_cases(self, cases):
        for value, expected in cases:
            self.assertEqual(expected, self.processed(value), repr(value))

    def test_dictionaries_and_text_are_spills(self):
        spill = {"payload": [1, {"a": None}], "flag": True}
        expected = dict(spill, copy=spill["payload"])
        cases = [
            (spill, expected),
            (SubDict(spill), expected),
            ({}, {"copy": None}),
            (json.dumps(spill).encode("utf-8"), expected),
        ]
        if not PYTHON2:
            cases.append((json.dumps(spill), expected))
            cases.append((u'{"payload": "caf\u00e9"}', {"payload": u"caf\u00e9",
                                                         "copy": u"caf\u00e9"}))
        self.check_cases(cases)

    def test_a_capsule_from_an_earlier_call_is_copied(self):
        capsule = self.probe.process({"payload": 3})
        before = nebu.to_dict(capsule)
        self.check_cases([(capsule, before)])
        self.assertEqual(before, nebu.to_dict(capsule))
        self.assertEqual({"payload": 3, "copy": 3}, before)

    def test_proxies_of_native_classes_are_converted_from_a_copy(self):
        cases = [
            ("NEBU::Data", '{"run_number": 5, "spill_number": 2}',
             {"run_number": 5, "spill_number": 2, "copy": None}),
            ("NEBU::JobHeaderData", '{"start_time": 1.5}', {"start_time": 1.5, "copy": None}),
            ("NEBU::JobFooterData", '{"end_time": 2.5}', {"end_time": 2.5, "copy": None}),
            ("NEBU::RunHeaderData", '{"run_number": 7}', {"run_number": 7, "copy": None}),
            ("NEBU::RunFooterData", '{"run_number": 8}', {"run_number": 8, "copy": None}),
            ("NEBU::ImageData", '{"run_number": 9}', failed(DISALLOWED)),
            ("NEBU::Other", '{}', failed(NO_LAZY_CONVERSION)),
        ]
        for class_name, text, expected in cases:
            proxy = nebu.native_proxy(class_name, text)
            self.assertEqual(expected, self.processed(proxy), class_name)
            # The proxy's own object is untouched: it converts the same again.
            self.assertEqual(expected, self.processed(proxy), class_name)
            self.assertEqual(class_name, proxy.Class_Name())

    def test_proxies_that_cannot_name_a_class_leave_no_error_behind(self):
        self.check_cases([
            (RaisingProxy("NEBU::Data", "{}"), failed(NO_LAZY_CONVERSION)),
            (NumberProxy("NEBU::Data", "{}"), failed(NO_LAZY_CONVERSION)),
            (RenamedProxy("NEBU::Other", "{}"), failed(NO_LAZY_CONVERSION)),
        ])

    def test_other_objects_are_refused(self):
        cases = [(None, failed(NOT_A_DATA_TYPE)),
                 ([{"payload": 1}], failed(NOT_A_DATA_TYPE)),
                 (7, failed(NOT_A_DATA_TYPE)),
                 (2.5, failed(NOT_A_DATA_TYPE)),
                 # A capsule, but not a JsonCpp one.
                 (datetime.datetime_CAPI, failed(NOT_A_DATA_TYPE))]
        if PYTHON2:
            cases.append((u'{"payload": 1}', failed(NOT_A_DATA_TYPE)))
        self.check_cases(cases)

    def test_text_that_is_not_json_gets_the_parsers_message(self):
        texts = [b"{", b"", b'{"payload": 1} x', b"payload",
                 # A NUL is no end of the text.
                 b'{"payload": 2}\x00 anything', b'{"payload": 2}\x00', b'{"payload": "a\x00b"}']
        if not PYTHON2:
            texts.extend([u'{"payload": 2}\x00 anything', u'{"payload": "caf\u00e9\x00"}'])
        for text in texts:
            errors = self.processed(text).pop("errors")["ProbeMap"]
            self.assertEqual(1, len(errors), text)
            self.assertTrue(errors[0].startswith("Failed to parse JSON text"), errors[0])
            self.assertTrue(errors[0].endswith(" at JsonWrapper::StringToJson"), errors[0])
            if b"\x00" in (text if isinstance(text, bytes) else text.encode("utf-8")):
                self.assertIn("NUL character", errors[0])

    def test_an_undumpable_dictionary_is_refused_and_its_error_cleared(self):
        for spill in [{"payload": set([1])}, {"payload": object()}]:
            self.assertEqual(failed(UNDUMPABLE), self.processed(spill))

    def test_a_dictionary_that_cannot_be_copied_cannot_be_dumped(self):
        expected = {"payload": 5, "copy": 5} if PYTHON2 else failed(UNDUMPABLE)
        self.assertEqual(expected, self.processed(UnreadableDict(payload=5)))


if __name__ == "__main__":
    unittest.main()
