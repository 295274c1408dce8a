"""The framework package nebu: object proxies, capsule reading and summaries, seeding."""
from __future__ import absolute_import, print_function

import json
import os
import shutil
import sys
import tempfile
import unittest

import _Ardonel
import nebu
import nebu.modules.ardonel
from test_ardonel import born_digitizer, spill

NATIVE_CLASSES = ("NEBU::Data", "NEBU::JobHeaderData", "NEBU::JobFooterData",
                  "NEBU::RunHeaderData", "NEBU::RunFooterData", "NEBU::ImageData")


def loaded_library(fragment):
    """The path of a shared library of this process whose name holds fragment."""
    try:
        with open("/proc/self/maps") as maps:
            for line in maps:
                path = line.split()[-1]
                if fragment in path.rsplit("/", 1)[-1]:
                    return path
    except IOError:
        pass
    return None


# A second detector's registration, as its build would put it in nebu.modules.
PROBE_REGISTRATION = """\
class ProbeMap(object):
    pass

MAP_MODULES = (ProbeMap,)
RELEASE = %r
"""

# One that names its type, loaded from its extension when first asked for.
NAMED_PROBE_REGISTRATION = """\
MAP_MODULE_NAMES = (("probe_extension", "ProbeMap"),)
RELEASE = %r
"""
NAMED_TYPES = sys.version_info >= (3, 7)


class ModuleRegistrationTest(unittest.TestCase):

    def test_the_digitizer_registers_its_type_and_the_release(self):
        self.assertIs(nebu.Ardonel, _Ardonel.Ardonel)
        self.assertEqual(nebu.__version__, nebu.modules.ardonel.RELEASE)
        self.assertIn("Ardonel", nebu.__all__)
        self.assertIn("__version__", nebu.__all__)

    def register_probe(self, release, registration_text=PROBE_REGISTRATION):
        """Registers the probe's module of this release beside the
        digitizer's; the extension it may name lies on the path."""
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        with open(os.path.join(folder, "probe.py"), "w") as registration:
            registration.write(registration_text % release)
        extensions = os.path.join(folder, "extensions")
        os.mkdir(extensions)
        with open(os.path.join(extensions, "probe_extension.py"), "w") as extension:
            extension.write(PROBE_REGISTRATION % release)
        names = list(nebu.__all__)
        nebu.modules.__path__.append(folder)
        sys.path.append(extensions)

        def forget():
            nebu.modules.__path__.remove(folder)
            sys.path.remove(extensions)
            for module in ("nebu.modules.probe", "probe_extension"):
                sys.modules.pop(module, None)
            nebu.__all__[:] = names
            nebu.__dict__.pop("ProbeMap", None)
            nebu._named_types.pop("ProbeMap", None)
        self.addCleanup(forget)
        nebu._register_modules()

    def test_a_named_type_is_loaded_when_first_asked_for(self):
        self.register_probe(nebu.__version__, NAMED_PROBE_REGISTRATION)
        self.assertIn("ProbeMap", nebu.__all__)
        self.assertIn("ProbeMap", dir(nebu))
        self.assertNotEqual(NAMED_TYPES, "probe_extension" in sys.modules)
        self.assertIs(nebu.ProbeMap, sys.modules["probe_extension"].ProbeMap)
        self.assertRaises(AttributeError, getattr, nebu, "ProbeMapping")

    def test_a_second_module_of_the_same_release_registers_beside_it(self):
        self.register_probe(nebu.__version__)
        self.assertIs(nebu.ProbeMap, sys.modules["nebu.modules.probe"].ProbeMap)
        self.assertIs(nebu.Ardonel, _Ardonel.Ardonel)

    def test_modules_of_two_releases_are_refused(self):
        self.assertRaises(ImportError, self.register_probe, nebu.__version__ + ".1")


class ObjectProxyTest(unittest.TestCase):

    def test_native_proxies_answer_with_their_class_name_as_str(self):
        for class_name in NATIVE_CLASSES + ("NEBU::Spill", ""):
            proxy = nebu.native_proxy(class_name, "{}")
            self.assertIsInstance(proxy, nebu.ObjectProxy)
            self.assertEqual(class_name, proxy.Class_Name())
            self.assertIs(str, type(proxy.Class_Name()))

    def test_a_proxy_made_directly_takes_optional_name_and_text(self):
        self.assertEqual("", nebu.ObjectProxy().Class_Name())
        self.assertEqual("NEBU::Data", nebu.ObjectProxy("NEBU::Data").Class_Name())
        proxy = nebu.ObjectProxy(json_text='{"run_number": 2}', class_name="NEBU::RunHeaderData")
        self.assertEqual("NEBU::RunHeaderData", proxy.Class_Name())
        self.assertRaises(TypeError, nebu.ObjectProxy, 3)
        self.assertRaises(TypeError, nebu.ObjectProxy, "NEBU::Data", "{}", "extra")

    def test_bad_json_text_raises_value_error_with_the_parsers_place(self):
        for text in ('{"run_number": }', '{"run_number": 1} x', ""):
            for class_name in ("NEBU::Data", "NEBU::Other"):
                try:
                    nebu.native_proxy(class_name, text)
                except ValueError as error:
                    self.assertIn("Line 1, Column", str(error))
                else:
                    self.fail("no ValueError for %r" % text)

    def test_text_of_another_layout_raises_value_error_naming_the_member(self):
        cases = (
            ("NEBU::Data", '{"mc_events": {}}', '"mc_events"'),
            ("NEBU::Data", '{"mc_events": [{"kl_hits": [{}]}]}', '"channel_id"'),
            ("NEBU::Data", '[]', "not an object"),
            ("NEBU::JobHeaderData", '{"start_time": "noon"}', '"start_time"'),
            ("NEBU::JobFooterData", '{"end_time": null}', '"end_time"'),
            ("NEBU::RunFooterData", '{"run_number": 1.5}', '"run_number"'),
            ("NEBU::ImageData", '7', "not an object"),
        )
        for class_name, text, fragment in cases:
            try:
                nebu.native_proxy(class_name, text)
            except ValueError as error:
                self.assertIn(fragment, str(error))
            else:
                self.fail("no ValueError for %s %s" % (class_name, text))

    def test_subclasses_are_proxies_and_may_answer_otherwise(self):
        class Refusing(nebu.ObjectProxy):
            def Class_Name(self):
                raise RuntimeError("no name")

        class Numeric(nebu.ObjectProxy):
            def Class_Name(self):
                return 42

        class Plain(nebu.ObjectProxy):
            pass

        refusing = Refusing("NEBU::Data", '{"run_number": 3}')
        self.assertIsInstance(refusing, nebu.ObjectProxy)
        self.assertRaises(RuntimeError, refusing.Class_Name)
        self.assertEqual(42, Numeric("NEBU::Data").Class_Name())
        self.assertEqual("NEBU::RunFooterData", Plain("NEBU::RunFooterData").Class_Name())
        # The base method still reaches the held name.
        self.assertEqual("NEBU::Data", nebu.ObjectProxy.Class_Name(refusing))

    def test_initialising_again_replaces_name_and_object(self):
        proxy = nebu.native_proxy("NEBU::Data", '{"run_number": 1}')
        proxy.__init__("NEBU::JobFooterData", '{"end_time": 2.5}')
        self.assertEqual("NEBU::JobFooterData", proxy.Class_Name())
        self.assertRaises(ValueError, proxy.__init__, "NEBU::Data", "{")
        self.assertEqual("NEBU::JobFooterData", proxy.Class_Name())


class CapsuleTest(unittest.TestCase):

    def test_readers_refuse_anything_but_a_jsoncpp_capsule(self):
        for value in (None, 3, '{"a": 1}', b"{}", {"a": 1}, nebu.native_proxy("NEBU::Data", "{}")):
            self.assertRaises(TypeError, nebu.to_json_text, value)
            self.assertRaises(TypeError, nebu.to_dict, value)
            self.assertRaises(TypeError, nebu.spill_summary, value)

    def test_readers_refuse_a_capsule_of_another_name(self):
        try:
            import ctypes
        except ImportError:
            self.skipTest("no ctypes")
        new_capsule = ctypes.pythonapi.PyCapsule_New
        new_capsule.restype = ctypes.py_object
        new_capsule.argtypes = (ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p)
        name = ctypes.c_char_p(b"JsonCppNot")
        target = ctypes.c_int(0)
        capsule = new_capsule(ctypes.addressof(target), name, None)
        self.assertRaises(TypeError, nebu.to_json_text, capsule)
        self.assertRaises(TypeError, nebu.spill_summary, capsule)

    def test_reads_the_document_of_a_processed_spill(self):
        capsule = nebu.Ardonel().process({"run_number": 4})
        text = nebu.to_json_text(capsule)
        self.assertIs(str, type(text))
        self.assertNotIn("\n", text)
        self.assertFalse(text.startswith("{ "))
        document = json.loads(text)
        self.assertEqual(document, nebu.to_dict(capsule))
        self.assertEqual(4, document["run_number"])
        self.assertIn("Ardonel", document["errors"])

    def test_writes_reals_and_text_as_jsoncpps_compact_writer(self):
        spill = {"run_number": 4, "label": u"\u00e9\"\n\U0001f600", "mean": float("nan"),
                 "large": 1e300, "whole": 2.0, "negative_zero": -0.0}
        text = nebu.to_json_text(nebu.Ardonel().process(spill))
        for fragment in ('"label":"\\u00e9\\"\\n\\ud83d\\ude00"', '"mean":NaN',
                         '"large":1.0000000000000001e+300', '"whole":2.0',
                         '"negative_zero":-0.0', '"run_number":4,'):
            self.assertIn(fragment, text)

    def test_a_native_proxy_reaches_the_module_as_its_spill(self):
        text = json.dumps({"run_number": 6, "spill_number": 1, "daq_event_type": "physics_event"})
        document = nebu.to_dict(nebu.Ardonel().process(nebu.native_proxy("NEBU::Data", text)))
        self.assertEqual(6, document["run_number"])
        self.assertEqual(1, document["spill_number"])
        self.assertEqual("physics_event", document["daq_event_type"])


def native_str(text):
    """text as the interpreter's own str: UTF-8 bytes under 2.7."""
    return text if str is type(u"") else text.encode("utf-8")


class SpillSummaryTest(unittest.TestCase):

    def test_counts_what_the_text_of_a_digitized_spill_holds(self):
        capsule = born_digitizer().process(json.dumps(spill()))
        summary = nebu.spill_summary(capsule)
        document = nebu.to_dict(capsule)
        digits = [event["kl_event"]["kl_digits"]["kl"] for event in document["recon_events"]]
        expected = {"events": 3, "kl_hits": 5, "kl_digits": sum(len(kl) for kl in digits),
                    "errors": []}
        self.assertEqual(expected, summary)
        self.assertGreater(summary["kl_digits"], 0)
        for name in ("events", "kl_hits", "kl_digits"):
            self.assertIs(int, type(summary[name]))

    def test_lists_recorded_failures_as_str_in_member_order(self):
        errors = {"run_control": [u"late \u00e9", 3, None, {"b": [1.5]}], "note": "x", "none": []}
        summary = nebu.spill_summary(nebu.Ardonel().process({"mc_events": "none", "errors": errors}))
        self.assertEqual(0, summary["events"])
        first = summary["errors"][0]
        self.assertTrue(first.startswith("Ardonel: MC branch"), first)
        expected = ['note: "x"', native_str(u"run_control: late \u00e9"), "run_control: 3",
                    "run_control: null", 'run_control: {"b":[1.5]}']
        self.assertEqual(expected, summary["errors"][1:])
        for message in summary["errors"]:
            self.assertIs(str, type(message))

    def test_parts_of_other_shapes_count_nothing(self):
        document = {"mc_events": [{"kl_hits": {"0": {}}}, 3, {"kl_hits": "none"}],
                    "recon_events": [{"kl_event": []}, {"kl_event": {"kl_digits": {"kl": 4}}}]}
        summary = nebu.spill_summary(nebu.Ardonel().process(document))
        self.assertEqual((3, 0, 0), (summary["events"], summary["kl_hits"], summary["kl_digits"]))

    def test_message_bytes_that_are_not_utf8_still_give_a_str(self):
        capsule = nebu.Ardonel().process(b'{"errors": {"x": ["\xff\xc3\xa9"]}}')
        message = nebu.spill_summary(capsule)["errors"][-1]
        self.assertIs(str, type(message))
        if str is type(u""):
            self.assertEqual(u"x: \ufffd\u00e9", message)
        else:
            self.assertEqual(b"x: \xff\xc3\xa9", message)


class RandomSeedTest(unittest.TestCase):

    def gaussian(self):
        """CLHEP's own RandGauss::shoot(), on the engine that nebu seeds."""
        try:
            import ctypes
        except ImportError:
            self.skipTest("no ctypes")
        path = loaded_library("libCLHEP")
        if path is None:
            self.skipTest("CLHEP is not loaded as a shared library")
        shoot = ctypes.CDLL(path)._ZN5CLHEP9RandGauss5shootEv
        shoot.restype = ctypes.c_double
        shoot.argtypes = ()
        return shoot

    def test_the_same_seed_gives_the_same_draws(self):
        shoot = self.gaussian()
        nebu.set_random_seed(7)
        first = [shoot() for _ in range(3)]
        # Three draws leave a second deviate cached: reseeding must drop it.
        nebu.set_random_seed(7)
        again = [shoot() for _ in range(3)]
        self.assertEqual(first, again)
        nebu.set_random_seed(8)
        self.assertNotEqual(first[0], shoot())

    def test_the_seed_is_an_integer(self):
        self.assertRaises(TypeError, nebu.set_random_seed, "7")
        self.assertRaises(TypeError, nebu.set_random_seed)


if __name__ == "__main__":
    unittest.main()
