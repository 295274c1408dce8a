"""Inputs no detector gives: the warnings of datacards' constants, and the
KL hits that lie outside their cell or beyond a PMT, counted by kind."""
from __future__ import absolute_import

import json
import random
import struct
import unittest

from _Ardonel import Ardonel

from ardonel_run.kl.datacards import SHIPPED_DATACARDS, load_datacards
from ardonel_run.kl.geometry import KLCell, distance
from ardonel_run.kl.physical_sanity import (HitSanity, datacards_warnings, nearest_distances,
                                           raise_or_warn)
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


def hit_line(x, y=0.0, z=0.0, cell_number="0", before=""):
    """A spill line of one hit, its numbers' texts as given."""
    return ('{%s"mc_events":[{"kl_hits":[{"channel_id":{"cell":%s},'
            '"position":{"x":%s,"y":%s,"z":%s}}]}]}' % (before, cell_number, x, y, z)).encode()


# Half a step of the doubles at 500: a PMT's place, rounded to it or past it.
HALF_STEP_PAST_PMT = "500.000000000000028421709430404007434844970703125"

# Lines the native scan reads (True) or leaves to the decoder (False).
NATIVE_CASES = [
    (spill([hit(0, 0.0, 0.0), hit(0, 900.0, 0.0)], [hit(1, 0.0, 0.0)]).encode(), True),
    # Repeated members: the decoder keeps the last.
    (b'{"mc_events":[{"kl_hits":[{"channel_id":{"cell":0,"cell":1},"position":'
     b'{"x":900,"y":0,"z":0},"position":{"x":0,"y":30,"z":0}}]}],"mc_events":5}', True),
    (b'{"mc_events":5,"mc_events":[{"kl_hits":[],"kl_hits":[{"channel_id":{"cell":1.0},'
     b'"position":{"x":0,"y":0,"z":0,"x":600}}]}]}', True),
    (hit_line(HALF_STEP_PAST_PMT), True),
    (hit_line(HALF_STEP_PAST_PMT + "0000001"), True),
    (hit_line("-500.0000000000000000000001", "14.999999999999999999999999"), True),
    (hit_line("18446744073709551615", cell_number="-0"), True),
    (hit_line("1e-320", "-15", "1E2", "1.0"), True),
    (hit_line("0", cell_number="0.5"), True),
    (hit_line("0", cell_number="true"), True),
    (hit_line("0", cell_number="9223372036854775807"), True),
    (hit_line("0", cell_number="1e300"), True),
    (hit_line("1" + "0" * 30), False),
    (hit_line("NaN"), False),
    (hit_line("-Infinity"), False),
    (hit_line("1e400"), False),
    (hit_line("0", cell_number="1" + "0" * 25), False),
    (b"\xef\xbb\xbf" + hit_line("900"), False),
    (hit_line("900", before='"note":"\\ud800",'), False),
    (hit_line("900", before='"note":"a\tb",'), False),
    (b'{"note":"\xff",' + hit_line("900")[1:], False),
    (hit_line("900", before='"deep":%s%s,' % ("[" * 300, "]" * 300)), False),
    (hit_line("900") + b" 1", False),
    (hit_line("900")[:-1], False),
    (b"[1, 2]", True),
    (b"", False),
    # Members the scan has no use for are read all the same.
    (hit_line("900", before='"note":[true,false,null,"\\u00e9",{"a\\nb":-0.5e-3}],'), True),
    (hit_line("900", before='"note":1.e5,'), False),
    (hit_line("900", before='"note":01,'), False),
    (hit_line("900", before='"note":-,'), False),
    (hit_line("900", before='"note":1%s,' % ("0" * 30)), False),
    (hit_line("900", before='"note":1e400,'), False),
    (hit_line("900", before='"note":1.%se400,' % ("0" * 25)), False),
    (hit_line("900", before='"note":"\\x",'), False),
    (hit_line("900", before='"no\\qte":1,'), False),
    (hit_line("900", before='"note":nul,'), False),
    (hit_line("900", before='"note":truex,'), False),
    (hit_line("900", before='"note":[1 2],'), False),
    (hit_line("900", before='"note":{"a" 1},'), False),
    (b'{"mc_events":[{"kl_hits":[{"channel_id":{"cell":0,"note":[1,]},'
     b'"position":{"x":900,"y":0,"z":0}}]}]}', False),
    # A name the scan needs, written with an escape.
    (b'{"mc_\\u0065vents":[{"kl_hits":[{"channel_id":{"cell":0},'
     b'"posit\\u0069on":{"x":900,"y":0,"z":0}}]}]}', True),
    # A repeated member whose last value does not parse.
    (hit_line("900")[:-1] + b',"mc_events":[{"kl_hits":[1.e2]}]}', False),
    (hit_line("900")[:-1] + b',"mc_events":[{"kl_hits":[{"position":"\\ud800"}]}]}', False),
    # The nesting a full parse reaches: arrays with members 199 deep but
    # no deeper, an empty one one level deeper.
    (hit_line("900", before='"deep":%s1%s,' % ("[" * 198, "]" * 198)), True),
    (hit_line("900", before='"deep":%s1%s,' % ("[" * 199, "]" * 199)), False),
    (hit_line("900", before='"deep":%s%s,' % ("[" * 199, "]" * 199)), True),
    (hit_line("900", before='"deep":%s%s,' % ("[" * 200, "]" * 200)), False),
    (hit_line("900") + b"]", False),
    (hit_line("900") + b" \r\n\t", True),
    (b"3", True),
    (b'"a"', True),
    (b"null", True),
    (b"3 4", False),
    (b"nul", False),
]


def outcome(line, natively):
    """What a scan of line gives: its counts and first places, or the
    exception it raised."""
    sanity = HitSanity(CELLS, natively)
    try:
        sanity.scan_line(3, line)
    except Exception as error:  # the decoder's arithmetic raises some
        return type(error)
    return (sanity.spills, sanity.hits, sanity.outside.count, sanity.outside.first,
            sanity.beyond.count, sanity.beyond.first)


def boundary_number(rng):
    """A number at, or a step of the doubles from, a bound of CELLS."""
    value = rng.choice([500.0, 15.0, 30.0, 45.0, 0.0, 1e-300, 1e150, 9007199254740993])
    return value * rng.choice([1, -1, 1 + 2 ** -52, 1 - 2 ** -53])


def next_double(value):
    """The double after a positive value."""
    return struct.unpack("<d", struct.pack("<q", struct.unpack("<q", struct.pack("<d", value))[0]
                                           + 1))[0]


class NativeHitScanTest(unittest.TestCase):

    def test_reals_of_many_digits_read_as_the_decoder_reads_them(self):
        """A hit at a PMT placed at the decoder's reading of its x is beyond
        no PMT, and beyond one placed a step of the doubles past it."""
        rng = random.Random(19)
        texts = ["0.044444444444444444444444", HALF_STEP_PAST_PMT]
        for _ in range(300):
            digits = "".join(rng.choice("0123456789") for _ in range(rng.randint(17, 40)))
            texts.append("%d.%s%s" % (rng.randint(1, 999), digits,
                                      rng.choice(["", "e-3", "e5", "E-300", "e-310"])))
        for text in texts:
            decoded = json.loads(text)
            line = hit_line(text)
            beyond = [Ardonel.misplaced_kl_hits(line, {0: (pmt, 0.0, 0.0, 1.0, 0.0, 0.0, 1.0,
                                                          None)})[4]
                      for pmt in (decoded, next_double(decoded))]
            self.assertEqual(beyond, [0, 1], text)

    def test_reads_a_line_only_where_the_decoder_reads_it_alike(self):
        volumes = HitSanity(CELLS)._native_volumes
        for line, native in NATIVE_CASES:
            self.assertEqual(Ardonel.misplaced_kl_hits(line, volumes) is not None, native, line)
            # A long line comes as a padded bytearray: read as its bytes
            # are, but for Python 3's decoder, which takes a BOM from it.
            for text in (line, bytearray(line)):
                self.assertEqual(outcome(text, True), outcome(text, False), text)
            if not line.startswith(b"\xef\xbb\xbf"):
                self.assertEqual(outcome(bytearray(line), False), outcome(line, False), line)

    def test_hits_at_the_bounds_fall_on_the_decoders_side(self):
        rng = random.Random(23)
        lines = [json.dumps({"mc_events": [{"kl_hits": [
            {"channel_id": {"cell": rng.choice([0, 1, 1.0])},
             "position": {"x": boundary_number(rng), "y": boundary_number(rng),
                          "z": rng.choice([0.0, 1e-9, 15.0])}} for _ in range(5)]}]}).encode()
            for _ in range(400)]
        outcomes = [outcome(line, natively) for natively in (True, False) for line in lines]
        self.assertEqual(outcomes[:len(lines)], outcomes[len(lines):])
        self.assertGreater(sum(found[2] > 0 and found[4] > 0 for found in outcomes
                               if isinstance(found, tuple)), 100)

    def test_a_square_that_overflows_raises_as_before(self):
        for natively in (True, False):
            self.assertEqual(outcome(hit_line("0", "1e200"), natively), OverflowError)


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

    def test_the_nearest_other_cell_is_the_least_distance_to_its_centre(self):
        draw = random.Random(5)
        layouts = [[cell(0, 0.0)], [cell(3, 0.0), cell(3, 40.0)],
                   [cell(0, 0.0), cell(1, 30.0), cell(0, 31.0), cell(2, -7.5)]]
        layouts += [[KLCell(draw.randint(0, 3), [draw.uniform(-1e3, 1e3) * draw.choice(
            [1.0, 1e-300, 1e150]) for _ in range(3)], None, None) for _ in range(draw.randint(
                1, 9))] for _ in range(200)]
        for cells in layouts:
            expected = []
            for one in cells:
                others = [distance(one.centre, other.centre) for other in cells
                          if other.number != one.number]
                expected.append(min(others) if others else None)
            self.assertEqual(repr(nearest_distances(cells)), repr(expected), cells)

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
