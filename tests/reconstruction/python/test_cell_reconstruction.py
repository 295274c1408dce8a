"""The KL cell reconstruction against hand-computed cells, its failures
recorded in the document, its native line path against process byte for
byte, and its bias and resolution on generated scans."""
from __future__ import absolute_import

import io
import json
import math
import os
import subprocess
import sys
import tempfile
import unittest

import nebu

from ardonel_run.kl.datacards import load_datacards
from ardonel_run.kl.spill_digitizer import SpillDigitizer

REPOSITORY = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                           os.pardir, os.pardir, os.pardir))
SHARE = os.path.join(REPOSITORY, "share")
# The shipped constants: 10,000 photons per MeV, 0.031 0.85 0.25 of them
# photoelectrons, a gain of 2,000 and 500 per ADC count.
COUNTS_PER_MEV = 1.0e4 * 0.031 * 0.85 * 0.25 * 2000 / 500
HALF_LENGTH = 500.0


def attenuation(distance):
    return 0.655 * math.exp(-distance / 2400.0) + 0.345 * math.exp(-distance / 200.0)


def datacards(name="datacards.json", **changes):
    cards = load_datacards(os.path.join(SHARE, name))
    cards.update(changes)
    return cards


def born(**changes):
    module = nebu.KLCellReconstruction()
    module.birth(json.dumps(datacards(**changes)))
    return module


def spill(*events):
    """A spill of events, each a list of digits."""
    return {"recon_events": [{"kl_event": {"kl_digits": {"kl": list(digits)}}}
                             for digits in events]}


def digit(pmt, charge, cell=5, **members):
    members.update({"cell": cell, "pmt": pmt, "charge_pm": charge, "charge_mm": charge})
    return members


def charge_at(energy, distance):
    """The charge whose reading (charge + 1/2 for the ADC's truncation) is
    the light of `energy` MeV at `distance` from the PMT."""
    return int(round(energy * COUNTS_PER_MEV * attenuation(distance) - 0.5))


def run_control(*arguments):
    """Runs the run control under this interpreter; fails on a failure."""
    subprocess.check_call([sys.executable, "-m", "ardonel_run"] + list(arguments))


def processed(module, document):
    return nebu.to_dict(module.process(json.dumps(document)))


def cells_of(module, document, event=0):
    return processed(module, document)["recon_events"][event]["kl_event"]["kl_cells"]["kl"]


class HandComputedCells(unittest.TestCase):

    def test_place_and_energy_from_the_ratio_at_the_ends_and_the_middle(self):
        module = born()
        # place (mm toward PMT 0), energy; the charges carry it within a
        # count, so the place within a millimetre where the ratio is steep.
        cases = [(0.0, 20.0), (250.0, 20.0), (-400.0, 50.0), (499.0, 50.0), (-499.0, 50.0)]
        for place, energy in cases:
            charges = [charge_at(energy, HALF_LENGTH - place), charge_at(energy, HALF_LENGTH + place)]
            cell, = cells_of(module, spill([digit(0, charges[0]), digit(1, charges[1])]))
            self.assertAlmostEqual(cell["along_ratio"], place, delta=1.0, msg=place)
            self.assertAlmostEqual(cell["energy"] / energy, 1.0, delta=2e-3, msg=place)
            self.assertEqual((cell["pmts"], cell["saturated"], cell["noise_only"]), (2, 0, 0))
            self.assertNotIn("single_pmt", cell)
            # PMT 0 lies at x = -500: toward PMT 0 is toward -x.
            self.assertAlmostEqual(cell["x"], -cell["along_ratio"], places=9)
            self.assertEqual((cell["y"], cell["z"]), (-315.0, 0.0))

    def test_the_ratios_energy_error_is_what_each_charge_moves_it_by(self):
        # With the ratio's place both PMTs' estimates move together; the
        # error must be the propagation of each charge's variance through
        # the energy's own response to it, found here by moving a charge.
        module = born()
        photons = 0.031 * 0.85 * 0.25

        def energy(charges):
            cell, = cells_of(module, spill([digit(0, charges[0]), digit(1, charges[1])]))
            return cell

        for place in (-300.0, 0.0, 350.0, 450.0):
            charges = [charge_at(40.0, HALF_LENGTH - place), charge_at(40.0, HALF_LENGTH + place)]
            cell = energy(charges)
            variance = 0.0
            for pmt in (0, 1):
                moved = [list(charges), list(charges)]
                step = max(1, charges[pmt] // 200)
                moved[0][pmt] += step
                moved[1][pmt] -= step
                response = (math.log(energy(moved[0])["energy"] / energy(moved[1])["energy"])
                            / math.log((charges[pmt] + step + 0.5) / (charges[pmt] - step + 0.5)))
                along = HALF_LENGTH - cell["along_ratio"] if pmt == 0 else (
                    HALF_LENGTH + cell["along_ratio"])
                photoelectrons = (charges[pmt] + 0.5) * 500 / 2000
                variance += response ** 2 * ((1 + photons * attenuation(along)) / photoelectrons
                                             + 0.01)
            self.assertAlmostEqual(cell["energy_error"] / cell["energy"], math.sqrt(variance),
                                   delta=2e-3 * math.sqrt(variance), msg=place)

    def test_a_ratio_beyond_an_end_is_held_there(self):
        module = born()
        for charges, end in [((5000, 20), HALF_LENGTH), ((20, 5000), -HALF_LENGTH)]:
            cell, = cells_of(module, spill([digit(0, charges[0]), digit(1, charges[1])]))
            self.assertEqual(cell["along_ratio"], end)

    def test_one_pmt_alone_assumes_the_middle(self):
        module = born()
        for pmt in (0, 1):
            cell, = cells_of(module, spill([digit(pmt, 1000)]))
            expected = (1000 + 0.5) / COUNTS_PER_MEV / attenuation(HALF_LENGTH)
            self.assertAlmostEqual(cell["energy"], expected, places=9)
            self.assertEqual((cell["pmts"], cell["single_pmt"]), (1, pmt))
            self.assertNotIn("along_ratio", cell)
            self.assertEqual(cell["x"], 0.0)

    def test_each_readout_turns_a_charge_back_into_its_light_and_error(self):
        # One PMT alone, so at the middle: energy = Q / A(h), its relative
        # variance v + (k(h) L / sqrt(12))^2, v that of Q.
        photoelectrons_per_mev = 1.0e4 * 0.031 * 0.85 * 0.25
        photons = 0.031 * 0.85 * 0.25
        limit = 40000.0 * 2000 / 500
        fading = (0.655 / 2400.0 * math.exp(-HALF_LENGTH / 2400.0)
                  + 0.345 / 200.0 * math.exp(-HALF_LENGTH / 200.0)) / attenuation(HALF_LENGTH)
        place = fading * 2 * HALF_LENGTH / math.sqrt(12.0)
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as calibration:
            json.dump({"channels": [{"cell": 5, "pmt": 0, "noise": 6.0}]}, calibration)
        self.addCleanup(os.remove, calibration.name)

        def variance(counts, gain, noise):
            photoelectrons = counts / COUNTS_PER_MEV * photoelectrons_per_mev
            return ((1 + photons * attenuation(HALF_LENGTH)) / photoelectrons
                    + gain(photoelectrons) + noise)

        cases = [
            # (name, datacards changes, linear charge, its variance)
            ("truncated: half a count back", {}, 3000.5,
             variance(3000.5, lambda n: 0.01, 0.0)),
            ("rounded by the range: no count back", {"V1724_ADC_Range_Max": 16383}, 3000.0,
             variance(3000.0, lambda n: 0.01, 0.0)),
            ("rounded with noise", {"V1724_Noise_Sigma": 4.0}, 3000.0,
             variance(3000.0, lambda n: 0.01, (4.0 / 3000.0) ** 2)),
            ("a channel's noise: the board's ADC, its own noise",
             {"KLrecoCalibrationFilename": calibration.name}, 3000.0,
             variance(3000.0, lambda n: 0.01, (6.0 / 3000.0) ** 2)),
            ("a gain per photoelectron", {"V1724_Noise_Sigma": 4.0,
                                          "KLpmtGainPerPhotoelectron": True}, 3000.0,
             variance(3000.0, lambda n: 0.01 / n, (4.0 / 3000.0) ** 2)),
            ("the anode's non-linearity undone", {"V1724_Noise_Sigma": 4.0,
                                                  "KLpmtLinearityLimit": 40000.0},
             -limit * math.log(1 - 3000.0 / limit),
             variance(-limit * math.log(1 - 3000.0 / limit), lambda n: 0.01,
                      (4.0 / (1 - 3000.0 / limit) / (-limit * math.log(1 - 3000.0 / limit)))
                      ** 2)),
        ]
        for name, changes, linear, expected_variance in cases:
            cell, = cells_of(born(**changes), spill([digit(0, 3000)]))
            energy = linear / COUNTS_PER_MEV / attenuation(HALF_LENGTH)
            self.assertAlmostEqual(cell["energy"] / energy, 1.0, delta=1e-12, msg=name)
            self.assertAlmostEqual(cell["energy_error"] / energy,
                                   math.sqrt(expected_variance + place ** 2), delta=1e-12,
                                   msg=name)

    def test_a_charge_at_the_anodes_limit_is_saturated(self):
        module = born(V1724_Noise_Sigma=4.0, KLpmtLinearityLimit=4.0)
        # A limit of 4 photoelectrons is 16 ADC counts.
        cell, = cells_of(module, spill([digit(0, 16), digit(1, 15)]))
        self.assertEqual((cell["pmts"], cell["single_pmt"], cell["saturated"]), (1, 1, 1))
        self.assertEqual(cells_of(module, spill([digit(0, 17)])), [])

    def test_the_time_place_error_follows_each_pmts_photoelectrons(self):
        # sigma_t^2 = a^2 / npe + b^2 per PMT, npe = charge * 500 / 2000.
        cards = {"KLfibreLightSpeed": 170.0, "KLtimeResolution": 0.15,
                 "V1724_TDC_Bin_Width": 0.125}
        for stochastic, charges in [(0.0, (400, 4000)), (2.5, (400, 4000)), (2.5, (4000, 4000))]:
            module = born(KLtimeResolutionStochastic=stochastic, **cards)
            cell, = cells_of(module, spill([digit(0, charges[0], time=10.0),
                                            digit(1, charges[1], time=11.0)]))
            variance = sum(stochastic ** 2 / ((charge + 0.5) * 500 / 2000) + 0.15 ** 2
                           + 0.125 ** 2 / 12 for charge in charges)
            self.assertAlmostEqual(cell["along_time_error"], 170.0 / 2 * math.sqrt(variance),
                                   delta=1e-9, msg=(stochastic, charges))
            self.assertAlmostEqual(cell["along_time"], 85.0, delta=1e-9)

    def test_a_saturated_pmt_leaves_the_other_alone_unless_both_are(self):
        module = born()
        cell, = cells_of(module, spill([digit(0, 16283, saturated=1), digit(1, 1000, saturated=0)]))
        self.assertEqual((cell["pmts"], cell["single_pmt"], cell["saturated"]), (1, 1, 1))
        both, = cells_of(module, spill([digit(0, 16283, saturated=1), digit(1, 16283, saturated=1)]))
        self.assertEqual((both["pmts"], both["saturated"]), (2, 1))
        self.assertAlmostEqual(both["along_ratio"], 0.0, places=9)

    def test_noise_only_digits(self):
        cases = [
            # (datacards changes, digits' members, noise_only)
            ({}, [{"hits": []}, {"hits": []}], 1),
            ({}, [{"hits": []}, {"hits": [{"hit": 0, "npe": 5}]}], 0),
            ({}, [{}, {}], 0),
            ({"KLrecoNoiseOnlyCharge": 30}, [{}, {}], 1),
            ({"KLrecoNoiseOnlyCharge": 30}, [{}, {"hits": [{"hit": 0, "npe": 5}]}], 0),
        ]
        for changes, members, noise_only in cases:
            module = born(**changes)
            document = spill([digit(0, 25, **members[0]), digit(1, 25, **members[1])])
            cell, = cells_of(module, document)
            self.assertEqual(cell["noise_only"], noise_only, (changes, members))

    def test_a_dead_channel_of_the_calibration_is_left_out(self):
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as calibration:
            json.dump({"channels": [{"cell": 5, "pmt": 0, "dead": True},
                                    {"cell": 5, "pmt": 1, "gain": 2.0, "gain_error": 0.01}],
                       "cells": [{"cell": 5, "attenuation": {"long": 2400.0, "short": 200.0,
                                                             "long_weight": 0.655,
                                                             "short_weight": 0.345}}]},
                      calibration)
        self.addCleanup(os.remove, calibration.name)
        module = born(KLrecoCalibrationFilename=calibration.name)
        cell, = cells_of(module, spill([digit(0, 900), digit(1, 1000)]))
        expected = (1000 + 0.5) / (2.0 * COUNTS_PER_MEV) / attenuation(HALF_LENGTH)
        self.assertEqual((cell["pmts"], cell["single_pmt"]), (1, 1))
        self.assertAlmostEqual(cell["energy"], expected, places=9)

    def test_the_time_place_is_the_hit_place_without_smearing(self):
        cards = datacards(KLfibreLightSpeed=170.0)
        cards["simulation_geometry_filename"] = os.path.join(SHARE, "geometry", "KL.json")
        digitizer = SpillDigitizer(json.dumps(cards), 7, reconstruct=True)
        for x in (-480.0, -120.5, 0.0, 333.0):
            hit = {"channel_id": {"cell": 5}, "energy_deposited": 30.0, "time": 4.0,
                   "position": {"x": x, "y": -315.0, "z": 0.0},
                   "momentum": {"x": 0.0, "y": 0.0, "z": 1.0}}
            line = json.dumps({"mc_events": [{"kl_hits": [hit]}]}).encode("ascii")
            output, _ = digitizer.digitize_batch([(0, line)])
            cell, = json.loads(output.decode("ascii"))["recon_events"][0]["kl_event"][
                "kl_cells"]["kl"]
            self.assertAlmostEqual(cell["along_time"], -x, places=6, msg=x)
            self.assertEqual(cell["along_time_error"], 0.0)
            self.assertAlmostEqual(cell["x"], x, places=6)
            self.assertAlmostEqual(cell["time"], 4.0, places=9)

    def test_noiseless_pulses_read_back_to_the_hit_place_and_time(self):
        # The board's interpolation is late by some 2.3 ns and bends with
        # the arrival's place in a sample; without noise and transit-time
        # spread only the samples' rounding is left of it.
        cards = datacards("datacards-waveform.json", V1724_Noise_Sigma=0.0,
                          V1724_Common_Noise_Sigma=0.0, KLpmtTransitTimeSpread=0.0)
        cards["simulation_geometry_filename"] = os.path.join(SHARE, "geometry", "KL.json")
        cards["KLcalibrationFilename"] = os.path.join(SHARE, cards["KLcalibrationFilename"])
        digitizer = SpillDigitizer(json.dumps(cards), 7, reconstruct=True)
        for x, time in ((-480.0, 4.0), (-120.5, 7.3), (0.0, 11.0), (333.0, 2.9), (450.0, 15.6)):
            hit = {"channel_id": {"cell": 5}, "energy_deposited": 100.0, "time": time,
                   "position": {"x": x, "y": -315.0, "z": 0.0},
                   "momentum": {"x": 0.0, "y": 0.0, "z": 1.0}}
            line = json.dumps({"mc_events": [{"kl_hits": [hit]}]}).encode("ascii")
            output, _ = digitizer.digitize_batch([(0, line)])
            cell, = json.loads(output.decode("ascii"))["recon_events"][0]["kl_event"][
                "kl_cells"]["kl"]
            self.assertLess(abs(cell["along_time"] + x), 2.0, x)
            self.assertLess(cell["along_time_error"], 2.0, x)
            self.assertLess(abs(cell["time"] - time), 0.02, x)


class Birth(unittest.TestCase):

    def test_bad_datacards_fail_birth_naming_what_is_wrong(self):
        cases = [
            ({"KLquantumEff": -1}, "KLquantumEff in config must be finite and not negative"),
            ({"KLattLengthLong": None}, "Could not find KLattLengthLong in config"),
            ({"KLrecoNoiseOnlyCharge": -3}, "KLrecoNoiseOnlyCharge in config is -3"),
            ({"KLrecoCalibrationFilename": "/no/such.json"}, "Calibration file '/no/such.json'"),
            ({"KLadcConversionFactor": -500.0}, "must give a charge above 0 per MeV"),
            ({"simulation_geometry_filename": None}, "Could not find geometry file"),
        ]
        for changes, message in cases:
            cards = datacards()
            cards["simulation_geometry_filename"] = os.path.join(SHARE, "geometry", "KL.json")
            cards.update(changes)
            cards = dict((key, value) for key, value in cards.items() if value is not None)
            module = nebu.KLCellReconstruction()
            with self.assertRaises(ValueError) as raised:
                module.birth(json.dumps(cards))
            self.assertIn(message, str(raised.exception))
            self.assertIn("at KLCellReconstruction::_birth", str(raised.exception))

    def test_the_tables_of_keys_hold_the_declared_keys(self):
        digitizer = set(key["name"] for key in nebu.Ardonel.datacards_keys())
        own = [key for key in nebu.KLCellReconstruction.datacards_keys()
               if key["name"] not in digitizer]
        tables = [(os.path.join(REPOSITORY, "docs", "datacards.md"),
                   "| Reconstruction key | Unit | Meaning |", (1, 2)),
                  (os.path.join(REPOSITORY, "src", "reconstruction", "README.md"),
                   "| Key | Type and range | Unit | Default | Meaning |", (2, 4))]
        for path, header, (unit, doc) in tables:
            with io.open(path, encoding="utf-8") as page:
                lines = page.read().splitlines()
            start = lines.index(header) + 2
            rows = []
            for line in lines[start:]:
                if not line.startswith("|"):
                    break
                rows.append([cell.strip().strip("`") for cell in line.strip()[1:-1].split("|")])
            self.assertEqual([(row[0], row[unit], row[doc]) for row in rows],
                             [(key["name"], key["unit"], key["doc"]) for key in own], path)


class RecordedFailures(unittest.TestCase):

    def test_failures_are_recorded_and_leave_the_spill_unchanged(self):
        module = born()
        cases = [
            (spill([{"cell": 5, "pmt": 0}]), 'Event 0, KL digit 0 has no "charge_pm"'),
            (spill([digit(2, 10)]), 'Event 0, KL digit 0: "pmt" is 2, not 0 or 1'),
            (spill([digit(0, 0)]), '"charge_pm" is 0, not an integer above 0'),
            (spill([digit(0, 10, time="late")]), '"time" is "late", not a number'),
            (spill([digit(0, 10), digit(0, 12)]), "Event 0: cell 5, PMT 0 has two digits"),
            (spill([digit(0, 10, cell=999)]), "Cell 999 is no KL cell of the geometry"),
            ({"recon_events": 3}, '"recon_events" is 3, not an array'),
            (spill([digit(0, 10)], [7]), "Event 1, KL digit 0 is 7, not an object"),
        ]
        for document, message in cases:
            result = processed(module, document)
            recorded, = result["errors"]["KLCellReconstruction"]
            self.assertIn(message, recorded, document)
            self.assertNotIn("kl_cells", json.dumps(result))


class NativeLinePath(unittest.TestCase):

    def test_lines_are_those_of_process_for_every_readout(self):
        with tempfile.NamedTemporaryFile(suffix=".jsonl", delete=False) as spills:
            pass
        self.addCleanup(os.remove, spills.name)
        run_control("generate", "-o", spills.name, "--spills", "6", "--events", "5", "--hits",
                    "6", "-q")
        with open(spills.name, "rb") as lines:
            batch = list(enumerate(lines.read().splitlines()))
        for name in ("datacards.json", "datacards-realistic.json"):
            cards = datacards(name)
            text = json.dumps(cards)
            digits, _ = SpillDigitizer(text, 3).digitize_batch(batch)
            module = born(**cards) if name == "datacards.json" else nebu.KLCellReconstruction()
            module.birth(text)
            output, counts = module.reconstruct_lines(digits)
            lines = output.splitlines()
            self.assertEqual(len(lines), len(batch))
            for line, digit_line, count in zip(lines, digits.splitlines(), counts):
                self.assertEqual(line, nebu.to_json_text(module.process(digit_line)).encode(), name)
                self.assertEqual(count[0], len(line) + 1)
                self.assertIn(b'"kl_cells"', line)


class LinesWrittenOtherwise(unittest.TestCase):

    def test_every_line_reads_as_the_document_of_process(self):
        module = born()
        digits = '[{"cell": 5, "pmt": 0, "charge_pm": 900}, {"pmt": 1, "cell": 5, "charge_pm": 700}]'
        lines = [
            '{ "recon_events" : [ { "kl_event" : { "kl_digits" : { "kl" : %s } } } ] }' % digits,
            '{"recon_events":[{"kl_event":{"zz":1,"kl_digits":{"kl":%s},"a":[]}}],"run_number":3}'
            % digits,
            '{"recon_events":[null,{"kl_event":{"kl_digits":{"kl":[]}}},{"kl_event":{"kl_digits":'
            '{"kl":%s}}}],"spill_number":7}' % digits,
            '{"recon_events":[{"kl_event":{"kl_cells":{"kl":[1]},"kl_digits":{"kl":%s}}}]}'
            % digits,
            '{"note": "\\\\\\"recon_events\\":[","recon_events":[{"kl_event":{"kl_digits":'
            '{"kl":%s}}}],"x":{"recon_events":[]}}' % digits,
            '{"recon_events":[{"kl_event":{"kl_digits":{"kl":[{"cell":5,"pmt":0,"charge_pm":9.0}]}'
            '}}]}',
            '{"mc_events":[{"kl_hits":[]}],"recon_events":[{"kl_event":{"kl_digits":{"kl":%s}}}],'
            '"errors":{"Ardonel":["a message"]}}' % digits,
        ]
        output, counts = module.reconstruct_lines(("\n".join(lines) + "\n").encode("ascii"))
        made = output.decode("ascii").splitlines()
        self.assertEqual(len(made), len(lines))
        for line, native, count in zip(lines, made, counts):
            document = nebu.to_dict(module.process(line))
            self.assertEqual(json.loads(native), document, line)
            summary = nebu.spill_summary(module.process(line))
            self.assertEqual(list(count[1:]), [summary["events"], summary["kl_hits"],
                                               summary["kl_digits"], summary["errors"]], line)
        # The native path keeps a line's text; process writes it anew.
        self.assertTrue(made[0].startswith('{ "recon_events" : [ { "kl_event" : { "kl_cells":'))
        self.assertTrue(made[1].startswith('{"recon_events":[{"kl_event":{"kl_cells":'))
        self.assertIn('}]},"zz":1,"kl_digits":', made[1])
        self.assertTrue(made[4].startswith('{"note": '), made[4])
        self.assertEqual(made[3], nebu.to_json_text(module.process(lines[3])))


def _moments(values):
    mean = sum(values) / len(values)
    return mean, math.sqrt(sum((value - mean) ** 2 for value in values) / (len(values) - 1))


class GeneratedScans(unittest.TestCase):
    """10 MeV in one hit of cell 5 at three places, 600 events each,
    digitized and reconstructed in one pass with the realistic time."""

    def scan(self, position, *readout):
        folder = tempfile.mkdtemp()
        spills, cells = os.path.join(folder, "spills.jsonl"), os.path.join(folder, "cells.jsonl")
        run_control("generate", "-o", spills, "--spills", "30", "--events", "20", "--hits", "1",
                    "--energy", "10", "--position", str(position), "--cells", "5", "-q")
        readout = readout or ("--set", "KLfibreLightSpeed=170", "--set", "KLtimeResolution=0.2")
        run_control("digitize", spills, "-o", cells, "--reconstruct", "-q", *readout)
        found = []
        with open(cells) as lines:
            for line in lines:
                document = json.loads(line)
                for mc_event, recon in zip(document["mc_events"], document["recon_events"]):
                    hit = mc_event["kl_hits"][0]
                    cell, = recon["kl_event"]["kl_cells"]["kl"]
                    found.append((hit, cell))
        for name in (spills, cells, cells + ".manifest.json"):
            os.remove(name)
        os.rmdir(folder)
        return found

    def test_bias_and_resolution_of_energy_and_place(self):
        # Measured on 2,000 events each: energy within 1.2% and at 8-9%
        # (its expected error), the ratio's place within 17 mm at 76-119
        # mm, the time's within 1 mm at 24.5 mm.
        for position in (100, 500, 900):
            found = self.scan(position)
            energy = _moments([cell["energy"] / hit["energy_deposited"] for hit, cell in found])
            expected = sum(cell["energy_error"] / cell["energy"] for _, cell in found) / len(found)
            ratio = _moments([cell["along_ratio"] + hit["position"]["x"] for hit, cell in found])
            ratio_expected = sum(cell["along_ratio_error"] for _, cell in found) / len(found)
            timed = _moments([cell["along_time"] + hit["position"]["x"] for hit, cell in found])
            self.assertLess(abs(energy[0] - 1.0), 0.025, position)
            self.assertLess(abs(energy[1] / expected - 1.0), 0.2)
            self.assertLess(abs(ratio[0]), 35.0, position)
            self.assertLess(abs(ratio[1] / ratio_expected - 1.0), 0.2)
            self.assertLess(abs(timed[0]), 4.0)
            self.assertLess(abs(timed[1] / 24.43 - 1.0), 0.15)

    def test_the_sampled_time_place_is_unbiased_and_its_error_its_spread(self):
        # Measured on 2,000 events each: along_time within 0.9 mm at 43 mm,
        # pulls of rms 0.99 to 1.02, the time within 0.004 ns of the hit's
        # at 0.26 ns; read as the board gives them, the place is off by
        # 75 mm at either end and the time late by 2.3 ns. Without the
        # transit-time spread, 36 mm of the 43, the error is the jitter's:
        # within 1.3 mm at 23 mm, pulls of rms 0.98 to 1.00, 0.15 ns (0.95
        # to 0.99 on these 600 events).
        cards = ("--datacards", os.path.join(SHARE, "datacards-waveform.json"))
        prompt = cards + ("--set", "KLpmtTransitTimeSpread=0")
        for position, readout in ((100, cards), (500, cards), (900, cards), (100, prompt),
                                  (500, prompt)):
            found = self.scan(position, *readout)
            timed = _moments([cell["along_time"] + hit["position"]["x"] for hit, cell in found])
            pulls = _moments([(cell["along_time"] + hit["position"]["x"]) /
                              cell["along_time_error"] for hit, cell in found])
            late = _moments([cell["time"] - hit["time"] for hit, cell in found])
            self.assertLess(abs(timed[0]), 8.0, position)
            self.assertLess(abs(pulls[1] - 1.0), 0.1, position)
            self.assertLess(abs(late[0]), 0.05, position)
            self.assertLess(late[1], 0.3, position)


if __name__ == "__main__":
    unittest.main()
