"""./ardonel generate for calorimeter studies: each event deposits the asked
energy, every hit lies at the asked place and in the asked cells, and all
else is drawn as without the options, so a study changes only what it fixes."""
from __future__ import absolute_import, division

import os
import unittest

from ardonel_run.kl.datacards import SHIPPED_GEOMETRY
from ardonel_run.kl.geometry import kl_cells
from runcontrol_support import RunFolderTest, documents, read_lines

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")
PMT0_X = dict((cell.number, cell.pmt_x[0]) for cell in kl_cells(SHIPPED_GEOMETRY))
UNITS_PER_MEV = 10000


def hits(path):
    return [event["kl_hits"] for spill in documents(path) for event in spill["mc_events"]]


def without(hit, member):
    rest = dict(hit)
    rest.pop(member)
    return rest


class StudyOptionsTest(RunFolderTest):

    def generate_with(self, name, *options):
        self.ardonel("generate", "-o", self.path(name), "--spills", "3", "--events", "4",
                     "--hits", "6", "--seed", "11", "--quiet", *options)
        return hits(self.path(name))

    def test_without_the_options_the_bytes_are_the_golden_ones(self):
        self.ardonel("generate", "-o", self.path("spills.jsonl"), "--spills", "2",
                     "--events", "3", "--hits", "100", "--seed", "7", "--quiet")
        self.assertEqual(read_lines(self.path("spills.jsonl")),
                         read_lines(os.path.join(GOLDEN, "hits100.jsonl")))

    def test_each_event_deposits_the_energies_in_turn_exactly(self):
        plain = self.generate_with("plain.jsonl")
        fixed = self.generate_with("fixed.jsonl", "--energy", "5,10.25,0.0003")
        for number, (event, drawn) in enumerate(zip(fixed, plain)):
            units = sum(int(round(hit["energy_deposited"] * UNITS_PER_MEV)) for hit in event)
            self.assertEqual(units, [50000, 102500, 3][number % 3], "event %d" % number)
            self.assertTrue(all(hit["energy_deposited"] >= 0 for hit in event))
            self.assertEqual([without(hit, "energy_deposited") for hit in event],
                             [without(hit, "energy_deposited") for hit in drawn])
        # The shares follow the drawn deposits: the largest stays the largest.
        for event, drawn in zip(fixed, plain):
            largest = max(range(len(drawn)), key=lambda k: drawn[k]["energy_deposited"])
            self.assertEqual(event[largest]["energy_deposited"],
                             max(hit["energy_deposited"] for hit in event))

    def test_a_fixed_place_and_cells_change_only_those(self):
        plain = self.generate_with("plain.jsonl")
        placed = self.generate_with("placed.jsonl", "--position", "250.5")
        for event, drawn in zip(placed, plain):
            for hit, drawn_hit in zip(event, drawn):
                cell = hit["channel_id"]["cell"]
                self.assertAlmostEqual(abs(hit["position"]["x"] - PMT0_X[cell]), 250.5, 3)
                self.assertEqual(without(hit, "position"), without(drawn_hit, "position"))
        in_cells = self.generate_with("cells.jsonl", "--cells", "4-5,20")
        cells = set(hit["channel_id"]["cell"] for event in in_cells for hit in event)
        self.assertTrue(cells <= set([4, 5, 20]), cells)
        self.assertGreater(len(cells), 1)

    def test_impossible_studies_are_refused_before_any_output(self):
        for options, message in [
                (["--energy", "0"], "--energy takes MeV values of 0.0001 or more"),
                (["--energy", "5,,7"], "not '5,,7'"),
                (["--energy", "nan"], "--energy takes MeV values"),
                (["--position", "-1"], "--position takes uniform or the mm from PMT 0"),
                (["--position", "1000.5"], "--position 1000.5 mm is beyond KL cell 0, "
                                           "1000 mm long"),
                (["--cells", "7-3"], "--cells takes cell numbers and ranges"),
                (["--cells", "3-"], "not '3-'"),
                (["--cells", "30-40"], "the geometry has no KL cell 32 (its cells: 0-31)")]:
            _, errors = self.ardonel("generate", "-o", self.path("refused.jsonl"), *options,
                                     status=2)
            self.assertIn(message, errors, options)
            self.assertFalse(os.path.exists(self.path("refused.jsonl")), options)


if __name__ == "__main__":
    unittest.main()
