"""Inputs no detector gives: the warnings of datacards' constants, and the
KL hits that lie outside their cell or beyond a PMT, counted by kind."""
from __future__ import absolute_import

import json
import unittest

from ardonel_run.kl.datacards import SHIPPED_DATACARDS, load_datacards
from ardonel_run.kl.geometry import KLCell
from ardonel_run.kl.physical_sanity import HitSanity, datacards_warnings, raise_or_warn
from ardonel_run.run_errors import UsageError


def cell(number, y, pmt_x=500.0):
    """A cell along x at height y, its PMTs at -pmt_x and pmt_x."""
    pmts = ([-pmt_x, y, 0.0], [pmt_x, y, 0.0])
    return KLCell(number, [0.0, y, 0.0], (-pmt_x, pmt_x), pmts)


# Two cells 30 mm apart: a hit may lie up to 15 mm from its cell's axis.
CELLS = [cell(0, 0.0), cell(1, 30.0)]


def hit(cell_number, x, y, z=0.0):
    return {"channel_id": {"cell": cell_number}, "energy_deposited": 5.0,
            "position": {"x": x, "y": y, "z": z}, "time": 1.0, "momentum": {}}


def spill(*events):
    return json.dumps({"mc_events": [{"kl_hits": list(hits)} for hits in events]})


def scanned(*events):
    sanity = HitSanity(CELLS)
    sanity.scan_line(7, spill(*events))
    return sanity


class DatacardsWarningTest(unittest.TestCase):

    def test_the_shipped_datacards_give_none(self):
        self.assertEqual(datacards_warnings(load_datacards(SHIPPED_DATACARDS)), [])

    def test_each_kind_is_one_line_with_its_count(self):
        cases = [
            ({"KLquantumEff": 1.5}, ["1 efficiency above 1: KLquantumEff 1.5"]),
            ({"KLquantumEff": 1.0, "KLlightGuideEff": 1.0}, []),
            ({"KLlightCollectionEff": 2, "KLlightGuideEff": 1.01},
             ["2 efficiencies above 1: KLlightCollectionEff 2, KLlightGuideEff 1.01"]),
            ({"KLattLengthShortNorm": 0.5},
             ["the attenuation weights KLattLengthLongNorm 0.655 + KLattLengthShortNorm 0.5 "
              "add to 1.155, not 1"]),
            ({"KLattLengthLongNorm": 0.1, "KLattLengthShortNorm": 0.9}, []),
            ({"KLattLengthLongNorm": 0.0, "KLattLengthShortNorm": 0.0,
              "KLquantumEff": 3},
             ["1 efficiency above 1: KLquantumEff 3",
              "the attenuation weights KLattLengthLongNorm 0.0 + KLattLengthShortNorm 0.0 "
              "add to 0, not 1"]),
        ]
        for changes, expected in cases:
            datacards = load_datacards(SHIPPED_DATACARDS)
            datacards.update(changes)
            self.assertEqual(datacards_warnings(datacards), expected, changes)


class HitSanityTest(unittest.TestCase):

    def test_where_a_hit_lies(self):
        # (hit, outside its cell, beyond a PMT)
        cases = [
            (hit(0, 0.0, 0.0), False, False),
            (hit(0, 500.0, 0.0), False, False),
            (hit(0, -499.0, 14.9, 0.0), False, False),
            (hit(1, 100.0, 30.0, -14.0), False, False),
            (hit(0, 0.0, 15.1), True, False),
            (hit(0, 0.0, 0.0, -2000.0), True, False),
            (hit(1, 0.0, 0.0), True, False),
            (hit(0, 500.1, 0.0), False, True),
            (hit(0, -1500.0, 0.0), False, True),
            (hit(1, 3000.0, 1030.0), True, True),
        ]
        for placed, outside, beyond in cases:
            sanity = scanned([placed])
            self.assertEqual((sanity.hits, sanity.outside.count, sanity.beyond.count),
                             (1, int(outside), int(beyond)), placed["position"])

    def test_counts_each_kind_and_names_its_first_hit(self):
        sanity = scanned([hit(0, 0.0, 0.0), hit(0, 900.0, 0.0)],
                         [hit(1, 0.0, 500.0), hit(0, 0.0, 100.0), hit(1, 600.0, 30.0)])
        self.assertEqual(sanity.warnings(" of the first 20 spills"), [
            "2 of 5 KL hits of the first 20 spills lie outside their cell, farther from the "
            "line between its PMTs than half the distance to the nearest other cell's centre "
            "(first: spill 7, event 1, KL hit 0)",
            "2 of 5 KL hits of the first 20 spills lie beyond a PMT of their cell "
            "(first: spill 7, event 0, KL hit 1)"])

    def test_hits_the_digitizer_fails_on_are_not_counted(self):
        unreadable = [{"channel_id": {"cell": 9}, "position": {"x": 9e9, "y": 0, "z": 0}},
                      {"channel_id": {"cell": 0.5}, "position": {"x": 9e9, "y": 0, "z": 0}},
                      {"channel_id": {"cell": 0}, "position": {"x": "far", "y": 0, "z": 0}},
                      {"channel_id": {"cell": 0}, "position": [9e9, 0, 0]},
                      {"channel_id": {"cell": True}, "position": {"x": 9e9, "y": 0, "z": 0}},
                      "not a hit"]
        sanity = HitSanity(CELLS)
        for line in (spill(unreadable), "not JSON", json.dumps({"mc_events": 5}),
                     json.dumps([1, 2])):
            sanity.scan_line(0, line)
        self.assertEqual((sanity.spills, sanity.hits, sanity.warnings()), (4, 0, []))

    def test_a_lone_cell_bounds_its_hits_only_at_its_pmts(self):
        sanity = HitSanity([cell(0, 0.0)])
        sanity.scan_line(0, spill([hit(0, 0.0, 900.0), hit(0, 700.0, 0.0)]))
        self.assertEqual((sanity.outside.count, sanity.beyond.count), (0, 1))

    def test_strict_makes_the_warnings_one_error(self):
        written = []
        raise_or_warn(["a", "b"], False, written.append)
        self.assertEqual(written, ["warning: a", "warning: b"])
        with self.assertRaises(UsageError) as raised:
            raise_or_warn(["a", "b"], True, written.append)
        self.assertEqual(str(raised.exception), "a\nb")
        raise_or_warn([], True, written.append)
        self.assertEqual(len(written), 2)


if __name__ == "__main__":
    unittest.main()
