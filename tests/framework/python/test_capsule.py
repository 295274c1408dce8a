"""The JsonCpp capsules that process returns: what they are, how they travel
into the next module, and how one without its value is released."""
from __future__ import absolute_import, print_function

import ctypes
import sys
import unittest

try:
    from StringIO import StringIO
except ImportError:
    from io import StringIO

import nebu
import _ProbeMap

CAPSULE_SET_NAME = ctypes.pythonapi.PyCapsule_SetName
CAPSULE_SET_NAME.argtypes = [ctypes.py_object, ctypes.c_void_p]
CAPSULE_SET_NAME.restype = ctypes.c_int
CAPSULE_IS_VALID = ctypes.pythonapi.PyCapsule_IsValid
CAPSULE_IS_VALID.argtypes = [ctypes.py_object, ctypes.c_char_p]
CAPSULE_IS_VALID.restype = ctypes.c_int


class CapsuleTest(unittest.TestCase):

    def setUp(self):
        self.probe = _ProbeMap.ProbeMap()

    def test_results_are_new_jsoncpp_capsules(self):
        first = self.probe.process({"payload": 1})
        second = self.probe.process({"payload": 1})
        self.assertEqual(1, CAPSULE_IS_VALID(first, b"JsonCpp"))
        self.assertIsNot(first, second)
        self.assertEqual(2, sys.getrefcount(first))

    def test_a_capsule_passed_on_outlives_the_module_that_made_it(self):
        capsule = self.probe.process({"payload": [1, 2]})
        del self.probe
        next_module = _ProbeMap.ProbeMap()
        next_module.birth('{"source": "copy", "target": "again"}')
        document = nebu.to_dict(next_module.process(capsule))
        self.assertEqual({"payload": [1, 2], "copy": [1, 2], "again": [1, 2]}, document)
        self.assertEqual({"payload": [1, 2], "copy": [1, 2]}, nebu.to_dict(capsule))

    def test_a_capsule_that_lost_its_value_is_reported_not_raised(self):
        capsule = self.probe.process({"payload": 1})
        # The name must outlive the capsule; its value is then not ours to free.
        name = ctypes.create_string_buffer(b"Renamed")
        self.assertEqual(0, CAPSULE_SET_NAME(capsule, ctypes.addressof(name)))
        saved, sys.stderr = sys.stderr, StringIO()
        try:
            del capsule
            written = sys.stderr.getvalue()
        finally:
            sys.stderr = saved
        self.assertEqual("Attempting to delete a JsonCpp capsule but none was found at "
                         "PyObjectWrapper::delete_jsoncpp_pycapsule\n", written)


if __name__ == "__main__":
    unittest.main()
