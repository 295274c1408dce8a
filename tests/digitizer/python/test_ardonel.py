"""The KL digitizer as the run control sees it: the extension module _Ardonel,
a spill through process in each form Python hands it over, failures kept in
the returned document, and birth errors as Python errors."""
from __future__ import absolute_import, print_function

import json
import os
import sys
import unittest

import _Ardonel
import nebu

SHARE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                         os.pardir, "share")


def shipped_datacards():
    """The shipped datacards as a dict, the geometry file name made absolute."""
    with open(os.path.join(SHARE_DIR, "datacards.json")) as datacards_file:
        datacards = json.load(datacards_file)
    geometry = datacards["simulation_geometry_filename"]
    if not os.path.isabs(geometry):
        datacards["simulation_geometry_filename"] = os.path.join(SHARE_DIR, geometry)
    return datacards


def hit(cell, energy, x, y):
    return {"channel_id": {"cell": cell}, "energy_deposited": energy, "time": 11.0,
            "momentum": {"x": 0.0, "y": 0.0, "z": 300.0},
            "position": {"x": x, "y": y, "z": 0.0}}


def cell_height(cell):
    """The y of a cell of the shipped geometry: 32 cells, 30 mm apart."""
    return (cell - 15.5) * 30.0


def spill():
    """Three events: muons crossing two cells, no KL hits, a faint deposit."""
    return {"run_number": 12, "spill_number": 3, "mc_events": [
        {"kl_hits": [hit(4, 9.5, -120.0, cell_height(4)), hit(5, 4.0, -110.0, cell_height(5)),
                     hit(4, 1.5, -125.0, cell_height(4))]},
        {"tof_hits": []},
        {"kl_hits": [hit(20, 0.02, 400.0, cell_height(20)), hit(21, 11.0, 0.0, cell_height(21))]},
    ]}


def born_digitizer():
    digitizer = nebu.Ardonel()
    digitizer.birth(json.dumps(shipped_datacards()))
    return digitizer


class ExtensionModuleTest(unittest.TestCase):

    def test_module_holds_the_type_that_nebu_exports(self):
        self.assertEqual("Please import the class directly from the NEBU module.",
                         _Ardonel.__doc__)
        self.assertEqual("_Ardonel.Ardonel",
                         _Ardonel.Ardonel.__module__ + "." + _Ardonel.Ardonel.__name__)
        self.assertIn("'_Ardonel.Ardonel'", repr(_Ardonel.Ardonel))
        self.assertIs(nebu.Ardonel, _Ardonel.Ardonel)

    def test_instances_can_convert(self):
        self.assertIs(True, _Ardonel.Ardonel().can_convert)


class ProcessTest(unittest.TestCase):

    def setUp(self):
        self.digitizer = born_digitizer()

    def process(self, data, seed=7):
        nebu.set_random_seed(seed)
        return nebu.to_dict(self.digitizer.process(data))

    def test_a_spill_gives_digits_for_each_event(self):
        document = self.process(spill())
        self.assertNotIn("errors", document)
        self.assertEqual("physics_event", document["daq_event_type"])
        self.assertEqual(12, document["run_number"])
        recon_events = document["recon_events"]
        self.assertEqual(3, len(recon_events))
        digits = [entry["kl_event"]["kl_digits"]["kl"] for entry in recon_events]
        # Cells 4 and 5 at both ends; nothing without hits; the faint deposit
        # on cell 20 falls below the zero-suppression threshold.
        self.assertEqual([(4, 0), (4, 1), (5, 0), (5, 1)],
                         sorted((digit["cell"], digit["pmt"]) for digit in digits[0]))
        self.assertEqual([], digits[1])
        self.assertEqual([(21, 0), (21, 1)], [(digit["cell"], digit["pmt"]) for digit in digits[2]])
        for event, event_digits in enumerate(digits):
            for digit in event_digits:
                self.assertEqual("KLChannelKey %d %d kl" % (digit["cell"], digit["pmt"]),
                                 digit["kl_key"])
                self.assertEqual(digit["charge_pm"], digit["charge_mm"])
                self.assertGreater(digit["charge_pm"], 100)
                self.assertEqual(event, digit["phys_event_number"])
                self.assertEqual(event, digit["part_event_number"])

    def test_dict_text_and_capsule_give_the_same_document(self):
        from_dict = self.process(spill())
        from_text = self.process(json.dumps(spill()))
        # A processed spill processed again has its digits replaced.
        from_capsule = self.process(self.digitizer.process(spill()))
        self.assertEqual(from_dict, from_text)
        self.assertEqual(from_dict, from_capsule)
        self.assertNotEqual(from_dict, self.process(spill(), seed=8))

    def test_failures_are_recorded_in_the_returned_document(self):
        no_time = spill()
        del no_time["mc_events"][2]["kl_hits"][1]["time"]
        no_cell = spill()
        no_cell["mc_events"][0]["kl_hits"][1]["channel_id"]["cell"] = 999
        cases = [
            ("no mc_events", {"run_number": 1}, "Missing MC branch from data",
             "Ardonel::check_sanity_mc"),
            ("a hit without time", no_time, "No time in hit", "Ardonel::make_kl_digits"),
            ("a cell with no module", no_cell, "No KL module for hit", "Ardonel::make_kl_digits"),
        ]
        for name, data, message, location in cases:
            document = self.process(data)
            errors = document["errors"]["Ardonel"]
            self.assertEqual(1, len(errors), name)
            self.assertIn(message, errors[0], name)
            self.assertIn(location, errors[0], name)

    def test_members_that_cannot_be_read_fail_the_spill_naming_their_place(self):
        def spill_with(change):
            data = spill()
            change(data)
            return data

        def set_hit(event, index, member, value):
            return lambda data: data["mc_events"][event]["kl_hits"][index].__setitem__(member,
                                                                                       value)
        hit_place = "Event 2, KL hit 1: "
        hits = " at Ardonel::make_kl_digits"
        events = " at Ardonel::_process"
        cases = [
            (set_hit(2, 1, "channel_id", {"Cell": 21}),
             hit_place + '"channel_id" has no "cell"' + hits),
            (set_hit(2, 1, "channel_id", {}), hit_place + '"channel_id" has no "cell"' + hits),
            (set_hit(2, 1, "channel_id", {"cell": None}),
             hit_place + '"cell" of "channel_id" is null, not an integer' + hits),
            (set_hit(2, 1, "channel_id", {"cell": 21.5}),
             hit_place + '"cell" of "channel_id" is 21.5, not an integer' + hits),
            (set_hit(2, 1, "channel_id", {"cell": True}),
             hit_place + '"cell" of "channel_id" is true, not an integer' + hits),
            (set_hit(2, 1, "energy_deposited", None),
             hit_place + '"energy_deposited" is null, not a number' + hits),
            (set_hit(2, 1, "energy_deposited", True),
             hit_place + '"energy_deposited" is true, not a number' + hits),
            (set_hit(2, 1, "position", [0.0, 0.0, 0.0]),
             hit_place + '"position" is [0.0,0.0,0.0], not an object with numeric "x", "y" '
             'and "z"' + hits),
            (lambda data: data["mc_events"][2].__setitem__("kl_hits", 5),
             'Event 2: "kl_hits" is 5, not an array' + events),
            (lambda data: data["mc_events"][2].__setitem__("kl_hits", None),
             'Event 2: "kl_hits" is null, not an array' + events),
            (lambda data: data["mc_events"][2].__setitem__("kl_hits", {}),
             'Event 2: "kl_hits" is {}, not an array' + events),
            (lambda data: data["mc_events"].__setitem__(1, "event"),
             'Event 1 of "mc_events" is "event", not an object' + events),
            (lambda data: data.__setitem__("recon_events", [{"kl_event": 3}]),
             'Entry 0 of "recon_events": "kl_event" is 3, not an object' + events),
        ]
        for change, message in cases:
            document = self.process(spill_with(change))
            self.assertEqual([message], document["errors"]["Ardonel"])

    def test_a_document_that_is_no_object_fails(self):
        document = self.process('[{"mc_events": []}]')
        self.assertEqual(['Spill document is [{"mc_events":[]}], not an object at '
                          'Ardonel::check_sanity_mc'], document["errors"]["Ardonel"])

    def test_text_holding_a_nul_is_not_json(self):
        texts = [json.dumps(spill()).encode("utf-8") + b"\x00garbage",
                 b'{"mc_events": []}\x00']
        if sys.version_info[0] >= 3:
            texts.append(json.dumps(spill()) + u"\x00garbage")
        for text in texts:
            errors = self.process(text)["errors"]["Ardonel"]
            self.assertEqual(1, len(errors))
            self.assertTrue(errors[0].startswith("Failed to parse JSON text: "), errors[0])
            self.assertIn("NUL character", errors[0])
            self.assertTrue(errors[0].endswith(" at JsonWrapper::StringToJson"), errors[0])

    def test_death_keeps_the_configuration(self):
        before = self.process(spill())
        self.assertIsNone(self.digitizer.death())
        self.assertEqual(before, self.process(spill()))


class BirthTest(unittest.TestCase):

    def test_birth_errors_are_value_errors_with_the_message(self):
        no_geometry = shipped_datacards()
        del no_geometry["simulation_geometry_filename"]
        cases = [
            ("not JSON", "{\"KLquantumEff\": ", "Failed to parse Json Configuration"),
            ("text after the document", json.dumps(shipped_datacards()) + " more",
             "Failed to parse Json Configuration"),
            ("no geometry file", json.dumps(no_geometry), "Could not find geometry file"),
        ]
        digitizer = born_digitizer()
        nebu.set_random_seed(3)
        before = nebu.to_dict(digitizer.process(spill()))
        for name, text, message in cases:
            with self.assertRaises(ValueError) as raised:
                digitizer.birth(text)
            self.assertIn(message, str(raised.exception), name)
            # The failed birth changed nothing.
            nebu.set_random_seed(3)
            self.assertEqual(before, nebu.to_dict(digitizer.process(spill())), name)

    def test_readout_datacards_that_cannot_be_used_are_value_errors_naming_them(self):
        def datacards_with(**keys):
            datacards = shipped_datacards()
            datacards.update(keys)
            return json.dumps(datacards)
        missing = os.path.join(SHARE_DIR, "no-such-calibration.json")
        cases = [
            (datacards_with(V1724_ADC_Range_Max=0),
             "V1724_ADC_Range_Max in config is 0, not an integer from 1 to 2147483647"),
            (datacards_with(KLtruthLinks="yes"),
             'KLtruthLinks in config is "yes", not a boolean'),
            (datacards_with(KLcalibrationFilename=missing),
             "Calibration file '%s' could not be opened: No such file or directory" % missing),
        ]
        digitizer = nebu.Ardonel()
        digitizer.birth(datacards_with(V1724_ADC_Range_Max=500))
        nebu.set_random_seed(4)
        before = nebu.to_dict(digitizer.process(spill()))
        for text, message in cases:
            with self.assertRaises(ValueError) as raised:
                digitizer.birth(text)
            self.assertIn(message + " at Ardonel::_birth", str(raised.exception))
            # The range of the first birth still holds.
            nebu.set_random_seed(4)
            self.assertEqual(before, nebu.to_dict(digitizer.process(spill())), message)
        self.assertIn(1, [digit["saturated"] for entry in before["recon_events"]
                          for digit in entry["kl_event"]["kl_digits"]["kl"]])

    def test_datacards_by_keyword(self):
        digitizer = nebu.Ardonel()
        self.assertIsNone(digitizer.birth(datacards=json.dumps(shipped_datacards())))
        document = nebu.to_dict(digitizer.process(spill()))
        self.assertNotIn("errors", document)


if __name__ == "__main__":
    unittest.main()
