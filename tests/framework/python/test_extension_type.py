"""The extension type that PyWrapMapBase makes of a map module, through
_ProbeMap: the module and type as Python sees them, the methods' arguments
and errors, and the life of an instance."""
from __future__ import absolute_import, print_function

import unittest

import nebu
import _ProbeMap

ProbeMap = _ProbeMap.ProbeMap

CLASS_DOC = ("Class for processing the NEBU data.\n\n"
             "  def __init__(self)\n"
             "    Initialise the class\n")
BIRTH_DOC = ("Initialise the mapper based on datacards\n\n"
             " - datacards: string representation of the control variables\n")
DEATH_DOC = "Deinitialise the mapper ready for the next run\n"
PROCESS_DOC = ("Process the data\n\n"
               " - data: a NEBU::Data event, either in json, string or NEBU\n"
               " native representation.\n")
NOT_INITIALISED = "self was not initialised properly"


class SubProbe(ProbeMap):
    """A Python subclass of the extension type."""

    def __init__(self, target):
        ProbeMap.__init__(self)
        self.birth('{"target": "%s"}' % target)

    def process_dict(self, spill):
        return nebu.to_dict(self.process(spill))


class ModuleAndTypeTest(unittest.TestCase):

    def test_the_module_carries_only_the_type(self):
        self.assertEqual("Please import the class directly from the NEBU module.",
                         _ProbeMap.__doc__)
        self.assertIsInstance(ProbeMap, type)
        self.assertEqual("ProbeMap", ProbeMap.__name__)
        self.assertEqual("_ProbeMap", ProbeMap.__module__)
        public = [name for name in dir(_ProbeMap) if not name.startswith("__")]
        self.assertEqual(["ProbeMap"], public)

    def test_docstrings(self):
        self.assertEqual(CLASS_DOC, ProbeMap.__doc__)
        self.assertEqual(BIRTH_DOC, ProbeMap.birth.__doc__)
        self.assertEqual(DEATH_DOC, ProbeMap.death.__doc__)
        self.assertEqual(PROCESS_DOC, ProbeMap.process.__doc__)
        self.assertEqual("Returns true if the module can do conversions, else false "
                         "(or non-existent)", ProbeMap.can_convert.__doc__)


class MethodsTest(unittest.TestCase):

    def setUp(self):
        self.probe = ProbeMap()

    def copy_target(self):
        document = nebu.to_dict(self.probe.process({"payload": 1}))
        return [name for name in document if name != "payload"]

    def test_birth_takes_the_datacards_by_position_or_keyword(self):
        self.assertIsNone(self.probe.birth('{"target": "by_position"}'))
        self.assertEqual(["by_position"], self.copy_target())
        self.assertIsNone(self.probe.birth(datacards='{"target": "by_keyword"}'))
        self.assertEqual(["by_keyword"], self.copy_target())

    def test_birth_arguments_the_parser_refuses(self):
        for args, kwargs in [((), {}), ((5,), {}), ((None,), {}), (("{}", "{}"), {}),
                             ((), {"cards": "{}"})]:
            with self.assertRaises(TypeError):
                self.probe.birth(*args, **kwargs)

    def test_failed_births_raise_and_change_nothing(self):
        self.probe.birth('{"target": "kept"}')
        with self.assertRaises(ValueError) as raised:
            self.probe.birth("{")
        message = str(raised.exception)
        self.assertTrue(message.startswith("Failed to parse JSON text"), message)
        self.assertTrue(message.endswith(" at JsonWrapper::StringToJson"), message)

        with self.assertRaises(ValueError) as raised:
            self.probe.birth('{"birth_raise": "standard"}')
        self.assertEqual("ProbeMap was asked to fail", str(raised.exception))

        with self.assertRaises(SystemError) as raised:
            self.probe.birth('{"birth_raise": "foreign"}')
        self.assertEqual("Caught an unknown error during birth", str(raised.exception))
        self.assertEqual(["kept"], self.copy_target())

    def test_death_ignores_its_arguments_and_reports_failures(self):
        self.assertIsNone(self.probe.death())
        self.assertIsNone(self.probe.death(1, 2, x=3))
        self.probe.birth('{"death_raise": "framework"}')
        with self.assertRaises(ValueError) as raised:
            self.probe.death()
        self.assertEqual("ProbeMap was asked to fail at ProbeMap::_death", str(raised.exception))
        self.probe.birth('{"death_raise": "foreign"}')
        with self.assertRaises(SystemError) as raised:
            self.probe.death()
        self.assertEqual("Caught an unknown error during death", str(raised.exception))

    def test_process_takes_one_object_by_position_or_keyword(self):
        by_position = nebu.to_dict(self.probe.process({"payload": [1]}))
        by_keyword = nebu.to_dict(self.probe.process(data={"payload": [1]}))
        self.assertEqual({"payload": [1], "copy": [1]}, by_position)
        self.assertEqual(by_position, by_keyword)
        self.assertRaises(TypeError, self.probe.process)
        self.assertRaises(TypeError, self.probe.process, {}, {})
        self.assertRaises(TypeError, self.probe.process, spill={})


class InstanceLifeTest(unittest.TestCase):

    def test_an_instance_never_initialised_refuses_every_method(self):
        probe = ProbeMap.__new__(ProbeMap)
        calls = [(probe.birth, ("{}",)), (probe.death, ()), (probe.process, ({},))]
        for method, args in calls:
            with self.assertRaises(ValueError) as raised:
                method(*args)
            self.assertEqual(NOT_INITIALISED, str(raised.exception))
        with self.assertRaises(AttributeError):
            probe.can_convert
        # Freeing it must not reach for a module it never had.
        del calls, method, probe

    def test_can_convert_is_true_and_writable(self):
        probe = ProbeMap()
        self.assertIs(True, probe.can_convert)
        marker = object()
        probe.can_convert = marker
        self.assertIs(marker, probe.can_convert)
        del probe.can_convert
        with self.assertRaises(AttributeError):
            probe.can_convert

    def test_a_second_init_keeps_the_module_and_can_convert(self):
        probe = ProbeMap()
        probe.birth('{"target": "from_first_birth"}')
        marker = object()
        probe.can_convert = marker
        probe.__init__()
        self.assertIs(marker, probe.can_convert)
        self.assertIn("from_first_birth", nebu.to_dict(probe.process({"payload": 1})))

    def test_init_after_new_completes_the_instance(self):
        probe = ProbeMap.__new__(ProbeMap)
        probe.__init__()
        self.assertIs(True, probe.can_convert)
        self.assertEqual({"payload": 1, "copy": 1}, nebu.to_dict(probe.process({"payload": 1})))

    def test_the_type_can_be_subclassed_in_python(self):
        probe = SubProbe("sub")
        self.assertIsInstance(probe, ProbeMap)
        self.assertIs(True, probe.can_convert)
        self.assertEqual({"payload": 2, "sub": 2}, probe.process_dict({"payload": 2}))
        probe.extra = "instances of a subclass have a dictionary"
        self.assertEqual("instances of a subclass have a dictionary", probe.extra)

    def test_instances_are_independent(self):
        first, second = ProbeMap(), ProbeMap()
        first.birth('{"target": "first"}')
        self.assertIn("copy", nebu.to_dict(second.process({"payload": 1})))
        self.assertIn("first", nebu.to_dict(first.process({"payload": 1})))


if __name__ == "__main__":
    unittest.main()
