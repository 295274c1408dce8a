"""./ardonel export: the tables of a digits file in HDF5 and CSV, every
member of every table against a hand-written fixture, and a round trip from
digitized spills with every readout effect on."""
from __future__ import absolute_import, division

import gzip
import hashlib
import json
import io
import math
import os
import re
import subprocess
import sys
import unittest

from ardonel_run.kl import digit_tables
from runcontrol_support import REPOSITORY, RunFolderTest, documents

try:
    import h5py
    import pandas
    HAVE_TABLES = True
except ImportError:
    HAVE_TABLES = False

needs_tables = unittest.skipUnless(HAVE_TABLES and sys.version_info[0] >= 3,
                                   "export needs Python 3 with pandas, PyTables and h5py")
REALISTIC = os.path.join(REPOSITORY, "share", "datacards-realistic.json")


def _hit(cell, energy, position, time, momentum=None):
    hit = {"channel_id": {"cell": cell}, "energy_deposited": energy, "time": time,
           "position": dict(zip("xyz", position))}
    if momentum is not None:
        hit["momentum"] = dict(zip("xyz", momentum))
    return hit


def _digit(cell, pmt, charge, saturated, time, links):
    digit = {"cell": cell, "pmt": pmt, "charge_pm": charge, "charge_mm": charge,
             "kl_key": "KLChannelKey %d %d kl" % (cell, pmt), "saturated": saturated,
             "hits": [{"hit": hit, "npe": npe} for hit, npe in links]}
    if time is not None:
        digit["time"] = time
    return digit


def _recon(*events):
    return [{"kl_event": {"kl_digits": {"kl": list(digits)}}} for digits in events]


# Three spills as the readout with every effect writes them: a saturated
# digit, a digit of noise alone (no time, no links), a link whose hit gave no
# photoelectrons; then a failed spill whose hit has no momentum, and a spill
# without events.
FIXTURE = [
    {"run_number": 1, "spill_number": 0, "daq_event_type": "physics_event",
     "mc_events": [{"kl_hits": [_hit(3, 8.5, (100.0, -375.0, 0.0), 13.5, (0.0, 0.0, 200.0)),
                                _hit(3, 2.0, (-50.0, -375.0, 0.0), 14.0, (0.0, 0.0, 150.5))]},
                   {"kl_hits": [_hit(5, 4.25, (0.0, -315.0, 0.0), 12.0, (1.5, -2.0, 300.0))]}],
     "recon_events": _recon([_digit(3, 0, 2000, 0, 16.125, [(0, 300000), (1, 100000)]),
                             _digit(3, 1, 16283, 1, 17.0, [(0, 250000), (1, 0)]),
                             _digit(9, 1, 15, 0, None, [])],
                            [_digit(5, 0, 1200, 0, 15.5, [(0, 180000)])])},
    {"run_number": 1, "spill_number": 1,
     "errors": {"Ardonel": ["No momentum in hit at Ardonel::make_kl_digits"]},
     "mc_events": [{"kl_hits": [_hit(7, 1.0, (20.0, -285.0, 0.0), 10.0)]}]},
    {"run_number": 1, "spill_number": 2, "mc_events": [], "recon_events": []},
]
NAN = float("nan")
SPILLS = [(0, 1, 0, False), (1, 1, 1, True), (2, 1, 2, False)]
HITS = [(0, 0, 0, 3, 8.5, 100.0, -375.0, 0.0, 13.5, 0.0, 0.0, 200.0),
        (0, 0, 1, 3, 2.0, -50.0, -375.0, 0.0, 14.0, 0.0, 0.0, 150.5),
        (0, 1, 0, 5, 4.25, 0.0, -315.0, 0.0, 12.0, 1.5, -2.0, 300.0),
        (1, 0, 0, 7, 1.0, 20.0, -285.0, 0.0, 10.0, NAN, NAN, NAN)]
DIGITS = [(0, 0, 3, 0, 2000, 2000, False, 16.125, False),
          (0, 0, 3, 1, 16283, 16283, True, 17.0, False),
          (0, 0, 9, 1, 15, 15, False, NAN, True),
          (0, 1, 5, 0, 1200, 1200, False, 15.5, False)]
LINKS = [(0, 0, 300000, 0.75), (0, 1, 100000, 0.25), (1, 0, 250000, 1.0), (1, 1, 0, 0.0),
         (3, 2, 180000, 1.0)]
COLUMNS = {
    "spills": ["spill", "run_number", "spill_number", "has_errors"],
    "hits": ["spill", "event", "hit", "cell", "energy", "x", "y", "z", "time", "px", "py", "pz"],
    "digits": ["spill", "event", "cell", "pmt", "charge_pm", "charge_mm", "saturated", "time",
               "noise_only"],
    "links": ["digit", "hit", "npe", "share"],
}
TYPES = {
    "spills": ["int64", "int64", "int64", "bool"],
    "hits": ["int64", "int32", "int32", "int32"] + ["float64"] * 8,
    "digits": ["int64", "int32", "int32", "int8", "int32", "int32", "bool", "float64", "bool"],
    "links": ["int64", "int64", "int64", "float64"],
}
EXPECTED = {"spills": SPILLS, "hits": HITS, "digits": DIGITS, "links": LINKS}


def comparable(rows):
    """Rows with NaN as a string, since NaN equals nothing."""
    return [tuple("NaN" if isinstance(value, float) and math.isnan(value) else value
                  for value in row) for row in rows]


def frame_rows(frame):
    return comparable(tuple(value.item() if hasattr(value, "item") else value
                            for value in row) for row in frame.itertuples(index=False))


class ExportTest(RunFolderTest):

    def write_fixture(self, name="digits.jsonl", lines=None, opener=open):
        text = "".join(json.dumps(spill) + "\n" for spill in FIXTURE)
        with opener(self.path(name), "wb") as stream:
            stream.write((text if lines is None else lines).encode("utf-8"))
        return self.path(name)

    def export(self, *arguments, **keywords):
        return self.ardonel("export", *arguments, **keywords)

    def assert_tables(self, read, expected, columns=COLUMNS):
        for table, rows in expected.items():
            frame = read(table)
            self.assertEqual(list(frame.columns), columns[table], table)
            self.assertEqual(frame_rows(frame), comparable(rows), table)


@needs_tables
class HandWrittenFixtureTest(ExportTest):

    def test_every_member_of_every_table_in_hdf5(self):
        for name, opener in (("digits.jsonl", open), ("digits.jsonl.gz", gzip.open)):
            digits = self.write_fixture(name, opener=opener)
            tables = self.path(name + ".h5")
            _, errors = self.export(digits, "-o", tables)
            self.assertIn("wrote %s: 3 spills, 4 hits, 4 digits, 5 links" % tables, errors)
            self.assert_tables(lambda table: pandas.read_hdf(tables, table), EXPECTED)
            for table, types in TYPES.items():
                self.assertEqual([str(kind) for kind in pandas.read_hdf(tables, table).dtypes],
                                 types, table)

    def test_every_member_of_every_table_in_csv(self):
        digits = self.write_fixture()
        folder = self.path("tables")
        self.export(digits, "-o", folder)
        self.assertEqual(sorted(os.listdir(folder)), ["digits.csv", "hits.csv", "links.csv",
                                                      "manifest.json", "spills.csv"])
        self.assert_tables(lambda table: pandas.read_csv(os.path.join(folder, table + ".csv")),
                           EXPECTED)
        self.assertEqual(self.files(), ["digits.jsonl", "tables"])

    def test_one_table_to_a_file_and_to_standard_output(self):
        digits = self.write_fixture()
        self.export(digits, "-o", self.path("links.csv"), "--table", "links")
        self.assert_tables(lambda table: pandas.read_csv(self.path("links.csv")),
                           {"links": LINKS})
        output, errors = self.export(digits, "-o", "-", "--table", "spills")
        self.assertEqual(output.decode("utf-8").splitlines(),
                         ["spill,run_number,spill_number,has_errors", "0,1,0,False",
                          "1,1,1,True", "2,1,2,False"])
        self.assertIn("wrote standard output: 3 spills\n", errors)

    def test_a_range_from_standard_input_numbers_rows_from_its_first_spill(self):
        digits = self.write_fixture()
        with open(digits, "rb") as stream:
            text = stream.read()
        tables = self.path("range.h5")
        self.export("-", "-o", tables, "--first", "1", "--count", "1", stdin=text)
        expected = {"spills": SPILLS[1:2], "hits": HITS[3:], "digits": []}
        base_digit_columns = dict(COLUMNS, digits=COLUMNS["digits"][:6])
        self.assert_tables(lambda table: pandas.read_hdf(tables, table), expected,
                           base_digit_columns)
        with h5py.File(tables, "r") as stored:
            self.assertNotIn("links", stored)
            self.assertEqual((stored.attrs["first"], stored.attrs["count"]), (1, 1))
            self.assertEqual(stored.attrs["digits_path"], "-")
            self.assertNotIn("manifest", stored.attrs)

    def test_digits_without_readout_effects_have_the_base_columns_and_no_links(self):
        plain = [dict(spill, recon_events=_recon(*[
            [dict((key, value) for key, value in digit.items()
                  if key not in ("saturated", "time", "hits")) for digit in event
             ] for event in [[_digit(3, 0, 2000, 0, None, [])]]]))
            for spill in FIXTURE[:1]]
        digits = self.write_fixture(lines="".join(json.dumps(spill) + "\n" for spill in plain))
        tables = self.path("plain.h5")
        self.export(digits, "-o", tables)
        self.assertEqual(frame_rows(pandas.read_hdf(tables, "digits")),
                         [(0, 0, 3, 0, 2000, 2000)])
        with h5py.File(tables, "r") as stored:
            self.assertEqual(sorted(stored), ["digits", "hits", "spills"])

    def test_refusals_leave_no_output(self):
        digits = self.write_fixture()
        bad = self.write_fixture("bad.jsonl", lines=json.dumps(FIXTURE[0]) + "\n{not json\n")
        array = self.write_fixture("array.jsonl", lines="[1, 2]\n")
        no_charge = dict(FIXTURE[2], recon_events=_recon([{"cell": 2, "pmt": 1,
                                                           "charge_pm": 1.5}]))
        real_charge = self.write_fixture("charge.jsonl", lines=json.dumps(no_charge) + "\n")
        plain = self.write_fixture("plain.jsonl", lines=json.dumps(FIXTURE[2]) + "\n")
        os.mkdir(self.path("taken"))
        cases = [
            ([bad, "-o", self.path("bad.h5")], "digits: spill 1 is not JSON"),
            ([array, "-o", self.path("array.h5")], "digits: spill 0 is no JSON object"),
            ([real_charge, "-o", self.path("charge.h5")],
             "digits: spill 0, event 0: a digit's charge_pm is 1.5, not an integer"),
            ([digits, "-o", self.path("one.csv")], "one CSV file holds one table: name it "
                                                   "with --table"),
            ([digits, "-o", self.path("taken")], "taken exists; name a new folder for the "
                                                 "CSV tables"),
            ([plain, "-o", self.path("links.csv"), "--table", "links"],
             "has no links table: its digits carry no truth links (KLtruthLinks)"),
            ([digits, "-o", self.path("x.h5"), "--first", "-1"], "--first needs 0 or more"),
            ([digits, "-o", digits + ".h5", "--table", "digits", "--count", "-2"],
             "--count needs 0 or more"),
            ([self.path("absent.jsonl"), "-o", self.path("x.h5")], "cannot read digits"),
            ([digits, "-o", self.path("x.h5"), "--table", "digit"],
             "there is no table digit; the tables are spills, hits, digits, links"),
        ]
        for arguments, message in cases:
            before = self.files()
            _, errors = self.export(*arguments, status=2)
            self.assertIn(message, errors)
            self.assertEqual(len(errors.splitlines()), 1, errors)
            self.assertEqual(self.files(), before, arguments)

    def test_digits_after_a_batch_without_any_take_their_columns_from_the_first_digits(self):
        lines = [json.dumps(FIXTURE[2])] * 250 + [json.dumps(FIXTURE[0])]
        digits = self.write_fixture(lines="\n".join(lines) + "\n")
        self.export(digits, "-o", self.path("late.h5"))
        self.export(digits, "-o", self.path("late"))
        late = [(250,) + row[1:] for row in DIGITS]
        for read in (lambda: pandas.read_hdf(self.path("late.h5"), "digits"),
                     lambda: pandas.read_csv(self.path("late/digits.csv"))):
            self.assertEqual(list(read().columns), COLUMNS["digits"])
            self.assertEqual(frame_rows(read()), comparable(late))

    def test_a_digit_member_the_first_digits_lack_is_refused(self):
        late = dict(FIXTURE[0], recon_events=_recon([{"cell": 1, "pmt": 0, "charge_pm": 20,
                                                      "charge_mm": 20}]))
        lines = [json.dumps(late)] * 250 + [json.dumps(FIXTURE[0])]
        digits = self.write_fixture(lines="\n".join(lines) + "\n")
        _, errors = self.export(digits, "-o", self.path("late.h5"), status=2)
        self.assertIn("spill 250, event 0: a digit carries saturated, which the earlier digits "
                      "of the file do not", errors)
        self.assertEqual(self.files(), ["digits.jsonl"])


@needs_tables
class RoundTripTest(ExportTest):
    """Digitized spills with every readout effect on, over more spills than
    one batch: the tables hold the numbers of the JSON lines."""

    def test_tables_hold_the_numbers_of_the_json(self):
        spills = self.generate(spills=450, events=2, hits=3)
        # A short ADC range, so that some digits saturate.
        digits = self.digitize(spills, "digits.jsonl.gz", "--datacards", REALISTIC,
                               "--seed", "7", "--set", "V1724_ADC_Range_Max=2500")
        tables = self.path("digits.h5")
        self.export(digits, "-o", tables)
        hits, found_digits, links = self.flattened(documents_of(digits))
        for table in ("hits", "digits", "links"):
            index = pandas.read_hdf(tables, table).index
            self.assertEqual(list(index), list(range(len(index))), table)
        self.assertEqual(frame_rows(pandas.read_hdf(tables, "hits")), comparable(hits))
        self.assertEqual(frame_rows(pandas.read_hdf(tables, "digits")),
                         comparable(found_digits))
        self.assertEqual(frame_rows(pandas.read_hdf(tables, "links")), links)
        self.assertTrue(any(row[6] for row in found_digits), "no saturated digit")
        self.assertTrue(any(row[8] for row in found_digits), "no digit of noise alone")
        self.assert_attributes(tables, digits)

    def test_a_file_with_failed_spills(self):
        spills = self.generate(spills=4, events=2, hits=3)
        lines = documents(spills)
        del lines[2]["mc_events"][1]["kl_hits"][0]["momentum"]
        with open(spills, "w") as stream:
            stream.write("".join(json.dumps(spill) + "\n" for spill in lines))
        digits = self.digitize(spills, "digits.jsonl", "--datacards", REALISTIC, status=3)
        tables = self.path("digits.h5")
        self.export(digits, "-o", tables)
        frame = pandas.read_hdf(tables, "spills")
        self.assertEqual(list(frame["has_errors"]), [False, False, True, False])
        hits = pandas.read_hdf(tables, "hits")
        self.assertEqual(len(hits), 4 * 2 * 3)
        missing = hits[(hits.spill == 2) & (hits.event == 1) & (hits.hit == 0)]
        self.assertTrue(math.isnan(missing.px.iloc[0]))

    def test_a_file_that_differs_from_its_manifest_is_named_in_a_warning(self):
        digits = self.digitize(self.generate(spills=3), "digits.jsonl")
        with open(digits, "rb") as stream:
            first = stream.readline()
        with open(digits, "ab") as stream:
            stream.write(first)
        _, errors = self.export(digits, "-o", self.path("digits.h5"))
        self.assertIn("ardonel export: warning: %s is not the file its manifest describes "
                      "(another SHA-256)" % digits, errors)
        self.assertEqual(len(pandas.read_hdf(self.path("digits.h5"), "spills")), 4)

    def flattened(self, spills):
        hits, digits, links = [], [], []
        for index, spill in enumerate(spills):
            first_rows = []
            for event, mc_event in enumerate(spill["mc_events"]):
                first_rows.append(len(hits))
                for number, hit in enumerate(mc_event["kl_hits"]):
                    hits.append((index, event, number, hit["channel_id"]["cell"],
                                 hit["energy_deposited"]) +
                                tuple(hit["position"][axis] for axis in "xyz") +
                                (hit["time"],) + tuple(hit["momentum"][axis] for axis in "xyz"))
            for event, recon in enumerate(spill.get("recon_events", [])):
                for digit in recon["kl_event"]["kl_digits"]["kl"]:
                    total = sum(link["npe"] for link in digit["hits"])
                    for link in digit["hits"]:
                        links.append((len(digits), first_rows[event] + link["hit"],
                                      link["npe"], link["npe"] / total if total else 0.0))
                    digits.append((index, event, digit["cell"], digit["pmt"],
                                   digit["charge_pm"], digit["charge_mm"],
                                   digit["saturated"] == 1, digit.get("time", NAN),
                                   not digit["hits"]))
        return hits, digits, links

    def assert_attributes(self, tables, digits):
        with open(digits + ".manifest.json") as stream:
            manifest = json.load(stream)
        with open(digits, "rb") as stream:
            digest = hashlib.sha256(stream.read()).hexdigest()
        with h5py.File(tables, "r") as stored:
            attributes = dict(stored.attrs)
            self.assertEqual(stored["digits/table"].compression, "gzip")
            self.assertEqual(stored["digits/table"].dtype.names,
                             ("index",) + tuple(COLUMNS["digits"]))
            self.assertIsNotNone(stored["digits/table"].chunks)
        self.assertEqual(attributes["seed"], 7)
        self.assertEqual(json.loads(attributes["datacards"]), manifest["datacards"])
        self.assertEqual(json.loads(attributes["manifest"]), manifest)
        self.assertEqual(attributes["version"], manifest["version"])
        self.assertEqual(attributes["input_sha256"], manifest["input"]["sha256"])
        self.assertEqual(attributes["output_sha256"], digest)
        self.assertEqual(attributes["digits_sha256"], digest)


@needs_tables
class DigitizedTablesTest(ExportTest):
    """digitize -o NAME.h5: the tables export makes of the JSON lines that
    the same run writes, for any --jobs, with the same attributes."""

    def test_the_tables_are_those_of_an_export_of_the_lines_at_any_jobs(self):
        # More spills than one batch of the tables, and a short ADC range, so
        # that every readout effect is in them.
        spills = self.generate(spills=450, events=2, hits=3)
        options = ("--datacards", REALISTIC, "--seed", "7", "--set", "V1724_ADC_Range_Max=2500")
        lines = self.digitize(spills, "digits.jsonl", *options)
        exported = self.path("exported.h5")
        self.export(lines, "-o", exported)
        self.export(lines, "-o", self.path("again.h5"))
        with open(exported, "rb") as once, open(self.path("again.h5"), "rb") as twice:
            self.assertEqual(once.read(), twice.read())
        os.remove(self.path("again.h5"))
        with open(lines, "rb") as stream:
            digest = hashlib.sha256(stream.read()).hexdigest()
        for jobs in ("1", "3"):
            tables = self.digitize(spills, "digits-%s.h5" % jobs, "--jobs", jobs, *options)
            self.assert_same_tables(tables, exported)
            with open(tables + ".manifest.json") as stream:
                output = json.load(stream)["output"]
            self.assertEqual(output, {"path": tables, "lines": 450,
                                      "size": os.path.getsize(lines), "sha256": digest,
                                      "tables": "hdf5"})
        self.assertTrue(pandas.read_hdf(exported, "digits")["saturated"].any())
        self.assertEqual(self.files(), [
            "digits-1.h5", "digits-1.h5.manifest.json", "digits-3.h5",
            "digits-3.h5.manifest.json", "digits.jsonl", "digits.jsonl.manifest.json",
            "exported.h5", "spills.jsonl"])

    def assert_same_tables(self, tables, exported):
        with h5py.File(tables, "r") as made, h5py.File(exported, "r") as read:
            self.assertEqual(sorted(made), sorted(read))
            for table in _tables_in(read):
                self.assertEqual(made[table + "/table"][:].tobytes(),
                                 read[table + "/table"][:].tobytes(), table)
            attributes, expected = dict(made.attrs), dict(read.attrs)
        self.assertEqual(attributes.pop("digits_path"), tables)
        del expected["digits_path"]
        manifest, expected_manifest = (json.loads(attributes.pop("manifest")),
                                       json.loads(expected.pop("manifest")))
        self.assertEqual(attributes, expected)
        # The run that made the tables is the run that made the lines.
        for member in ("version", "seed", "input", "datacards", "calibration", "geometry",
                       "spills", "exit_status"):
            self.assertEqual(manifest[member], expected_manifest[member], member)

    def test_refusals_leave_no_output(self):
        spills = self.generate(spills=3)
        os.mkfifo(self.path("stream.h5"))
        shard = self.digitize(spills, "shard.h5", "--shard", "0/1")
        cases = [
            (["digitize", spills, "-o", self.path("stream.h5")],
             "cannot write tables to %s: HDF5 needs a regular file" % self.path("stream.h5")),
            (["merge", shard, "-o", self.path("merged.jsonl")],
             "merge joins shards of JSON lines, not tables (%s)" % shard),
            (["submit", spills, "-o", self.path("digits.h5"), "--shards", "2", "--slurm"],
             "the tasks' shards are merged as JSON lines, not tables: give -o NAME.jsonl"),
        ]
        for arguments, message in cases:
            before = self.files()
            _, errors = self.ardonel(*arguments, status=2)
            self.assertIn(message, errors)
            self.assertEqual(len(errors.splitlines()), 1, errors)
            self.assertEqual(self.files(), before, arguments)


def documents_of(path):
    with gzip.open(path, "rb") as stream:
        return [json.loads(line.decode("utf-8")) for line in stream]


@needs_tables
class PlotOfTablesTest(ExportTest):
    """plot of an .h5: the sample the digit lines give, and the run's
    datacards and seed from the attributes when no manifest is beside it."""

    def test_the_tables_give_the_sample_and_the_run_of_the_lines(self):
        from ardonel_run.commands.digits_provenance import digits_provenance
        from ardonel_run.kl.digit_plot import read_digit_sample
        spills = self.generate(spills=30, events=4, hits=3)
        lines = self.digitize(spills, "digits.jsonl", "--datacards", REALISTIC, "--seed", "7",
                              "--set", "V1724_ADC_Range_Max=2500")
        self.export(lines, "-o", self.path("exported.h5"))
        os.rename(self.path("exported.h5"), self.path("copied.h5"))
        from_lines, from_tables = (read_digit_sample(path)
                                   for path in (lines, self.path("copied.h5")))
        for member in ("spills", "error_spills", "events", "recon_events", "kl_hits", "cells",
                       "pmts", "adc_counts", "saturated_flags", "noise_flags", "times"):
            self.assertEqual(getattr(from_tables, member), getattr(from_lines, member), member)
        self.assertEqual(sorted(from_tables.deposits), sorted(from_lines.deposits))
        self.assertTrue(from_tables.saturated and from_tables.noise_only)
        provenance = digits_provenance(self.path("copied.h5"), None, None,
                                       [("KLpmtGain", 3000)], None)
        self.assertEqual((provenance.seed, provenance.datacards["V1724_ADC_Range_Max"]),
                         (7, 2500))
        self.assertIn("KLpmtGain is 3000 in the options but 2000 in the run's manifest in "
                      "the attributes of %s; drawn with the run's" % self.path("copied.h5"),
                      provenance.warnings)


@needs_tables
class MissingLibrariesTest(ExportTest):

    def test_setup_is_run_and_a_library_still_missing_is_named(self):
        digits = self.write_fixture()
        shadow = self.path("shadow")
        os.mkdir(shadow)
        with open(os.path.join(shadow, "tables.py"), "w") as stream:
            stream.write("raise ImportError('No module named tables')\n")
        environment = dict(os.environ, PYTHONPATH=os.pathsep.join(
            [shadow, os.environ.get("PYTHONPATH", "")]))
        process = subprocess.Popen([sys.executable, "-m", "ardonel_run", "export", digits, "-o",
                                    self.path("digits.h5")], env=environment,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        errors = process.communicate()[1].decode("utf-8")
        self.assertEqual(process.returncode, 2, errors)
        self.assertIn("ardonel export: installing python3-tables python3-h5py python3-pandas "
                      "for the tables (scripts/setup --tables, once)\n", errors)
        self.assertIn("ardonel export: export needs Debian's python3-tables, python3-h5py, "
                      "python3-pandas for %s (scripts/setup --tables installs them): No module "
                      "named tables\n" % sys.executable, errors)
        self.assertEqual(sorted(os.listdir(self.folder)), ["digits.jsonl", "shadow"])


# Spill lines whose reading a native reader could get wrong, each after the
# fixture's first spill: what the run control's JSON reader makes of them
# sets the rows. The last member says whether the native reader reads them
# (else the Python flattening does, or refuses them).
READINGS = [
    ("a member given twice counts the last time",
     '{"run_number": 1, "run_number": 4, "mc_events": [{"kl_hits": []}], '
     '"mc_events": [{"kl_hits": [{"energy_deposited": 1, "energy_deposited": 2.5}]}]}', True),
    ("true is no integer, 1.0 saturates, an integer is a real",
     '{"run_number": true, "spill_number": 2.0, "recon_events": [{"kl_event": {"kl_digits": '
     '{"kl": [{"cell": 1, "pmt": 0, "charge_pm": 5, "charge_mm": 6, "saturated": 1.0, '
     '"time": 12, "hits": []}, {"cell": 2, "pmt": 1, "charge_pm": 7, "charge_mm": 8, '
     '"saturated": true, "time": true, "hits": [{"hit": 0, "npe": 3}]}]}}}]}', True),
    ("a hit that is no object, members of other types",
     '{"errors": {}, "mc_events": [{"kl_hits": [7, {"channel_id": 3, "position": [1, 2], '
     '"time": "soon", "momentum": {"x": -0.0, "y": 1e-400, "z": 123456789012345678}}]}, 5]}',
     True),
    ("errors that count and that do not",
     '{"errors": [0], "spill_number": -3}\n{"errors": "", "run_number": 9}\n'
     '{"errors": 0.0}\n{"errors": null}\n{"errors": "x"}', True),
    ("a link whose hit is out of its event, links that sum to nothing",
     '{"mc_events": [{"kl_hits": [{}]}], "recon_events": [{"kl_event": {"kl_digits": {"kl": ['
     '{"cell": 1, "pmt": 0, "charge_pm": 1, "charge_mm": 1, "saturated": 0, "time": 1.5, '
     '"hits": [{"hit": 1, "npe": 5}, {"hit": -1, "npe": -5}, {"hit": 0, "npe": 0}]}]}}}]}', True),
    ("an escaped name, a long real, an integer past 63 bits as a real",
     '{"run_n\\u0075mber": 6, "mc_events": [{"kl_hits": [{"time": '
     '0.04444444444444444444444444444, "energy_deposited": 18446744073709551615}]}]}', True),
    ("a real past a double's reach, NaN: only Python's JSON reads them",
     '{"mc_events": [{"kl_hits": [{"energy_deposited": 1e400, "time": NaN}]}]}', False),
    ("cells with members of other types, cells that are no list",
     '{"recon_events": [{"kl_event": {"kl_digits": {"kl": []}, "kl_cells": {"kl": [{"cell": 3, '
     '"pmts": 1, "single_pmt": 0, "energy": 12, "along_ratio": null, "time": "late", '
     '"saturated": 1.0, "noise_only": true, "x": -0.0}, {"cell": 4, "pmts": 2, "energy": 5.5, '
     '"single_pmt": true, "cell": 5, "saturated": 2}]}}}, {"kl_event": {"kl_cells": {"kl": 7}}}'
     ', {"kl_event": {"kl_cells": {"kl": []}}}]}', True),
    ("a cell that is no object", '{"recon_events": [{"kl_event": {"kl_cells": {"kl": [3]}}}]}',
     False),
    ("a cell whose pmts is no integer", '{"recon_events": [{"kl_event": {"kl_cells": {"kl": '
                                        '[{"cell": 1, "pmts": 2.0}]}}}]}', False),
    ("a line that is not JSON", '{"run_number": 1', False),
    ("a digit without a charge", '{"recon_events": [{"kl_event": {"kl_digits": {"kl": '
                                 '[{"cell": 1, "pmt": 0, "charge_pm": 4}]}}}]}', False),
]


@needs_tables
class NativeReaderTest(unittest.TestCase):
    """The native reader of digit lines gives the rows of the run control's
    flattening of the spill documents, or the same refusal."""

    def test_the_native_rows_are_those_of_the_documents(self):
        import numpy
        import nebu
        from ardonel_run.kl.digit_columns import ColumnReader, EVERY_READOUT
        for name, lines, read_natively in READINGS:
            spills = [(index, line.encode("utf-8") + b"\n") for index, line in enumerate(
                [json.dumps(FIXTURE[0])] + lines.split("\n"))]
            columns = nebu.Ardonel.digit_table_columns([line for _, line in spills], 0, 0, 0)
            self.assertEqual(columns is not None, read_natively, name)
            try:
                native = ColumnReader().read(spills)
            except digit_tables.TableError as error:
                native = error
            flattened = _flattened_rows(spills)
            if isinstance(flattened, Exception):
                self.assertEqual(str(native), str(flattened), name)
                continue
            self.assertNotIsInstance(native, Exception, name)
            self.assertEqual(native.read_natively, read_natively, name)
            columns = native.columns(numpy)
            for table in digit_tables.TABLE_NAMES:
                self.assertEqual(
                    [column.name for column in EVERY_READOUT.columns(table)],
                    list(columns.arrays[table].dtype.names), name)
                self.assertEqual(comparable(columns.arrays[table].tolist()),
                                 comparable(flattened[table]), (name, table))

    def test_a_batch_that_the_python_path_flattens_keeps_the_row_numbers(self):
        import numpy
        from ardonel_run.kl.digit_columns import ColumnReader
        reader = ColumnReader()
        first = [(0, json.dumps(FIXTURE[0]).encode("utf-8"))]
        second = [(1, b'{"run_number": NaN}'),
                  (2, json.dumps(FIXTURE[0]).encode("utf-8"))]
        reader.read(first)
        links = reader.read(second).columns(numpy).arrays["links"].tolist()
        self.assertEqual(links, [(digit + 4, hit + 3, npe, share)
                                 for digit, hit, npe, share in LINKS])


def _flattened_rows(spills):
    """The rows of the Python flattening of spills, or its refusal."""
    flattener = digit_tables.SpillFlattener()
    try:
        batch = flattener.flatten([(index, json.loads(line.decode("utf-8")))
                                   for index, line in spills])
    except ValueError as error:
        if isinstance(error, digit_tables.TableError):
            return error
        return digit_tables.TableError("spill %d is not JSON: %s" % (len(spills) - 1, error))
    return dict((table, batch.table_rows[table]) for table in digit_tables.TABLE_NAMES)


@needs_tables
class PandasLayoutTest(ExportTest):

    def test_each_table_is_laid_out_as_pandas_lays_it_out(self):
        import tables
        from ardonel_run.output import table_files
        digits = self.write_fixture()
        exported = self.path("digits.h5")
        self.export(digits, "-o", exported)
        by_pandas = self.path("pandas.h5")
        complib, complevel = table_files.HDF5_COMPRESSION
        with h5py.File(exported, "r") as read:
            present = _tables_in(read)
        with pandas.HDFStore(by_pandas, mode="w", complib=complib, complevel=complevel) as store:
            for table in present:
                store.append(table, pandas.read_hdf(exported, table), format="table",
                             index=False, expectedrows=1 << 20, data_columns=True)
        with tables.open_file(exported) as ours, tables.open_file(by_pandas) as theirs:
            for table in present:
                for node in ("/" + table, "/%s/table" % table):
                    mine, its = ours.get_node(node), theirs.get_node(node)
                    self.assertEqual(_attributes(mine), _attributes(its), node)
                mine, its = ours.get_node("/%s/table" % table), theirs.get_node(
                    "/%s/table" % table)
                self.assertEqual((mine.description._v_dtype, mine.filters, mine.chunkshape,
                                  mine.nrows),
                                 (its.description._v_dtype, its.filters, its.chunkshape,
                                  its.nrows), table)
                self.assertEqual(comparable(mine.read().tolist()),
                                 comparable(its.read().tolist()), table)


def _tables_in(tables_file):
    """The tables of an open HDF5 file, in the order of the schema."""
    return [table for table in digit_tables.TABLE_NAMES if table in tables_file]


def _attributes(node):
    attributes = node._v_attrs
    return dict((name, attributes[name]) for name in attributes._f_list("all"))


class SchemaDocumentTest(unittest.TestCase):

    def test_the_analysis_page_gives_every_column_with_its_type(self):
        with io.open(os.path.join(REPOSITORY, "docs", "analysis.md"), encoding="utf-8") as stream:
            page = stream.read()
        every_readout = digit_tables.Readout(saturated=True, time=True, links=True)
        for table in digit_tables.TABLE_NAMES:
            documented = []
            rows = page.split("\n`%s`, " % table, 1)[1].split("\n\n")[1]
            for line in rows.splitlines()[2:]:
                names, kind = line.split("|")[1:3]
                documented.extend((name, kind.strip()) for name in re.findall("`(\\w+)`", names))
            self.assertEqual(documented, [(column.name, column.type)
                                          for column in every_readout.columns(table)], table)


@unittest.skipUnless(sys.version_info[0] < 3, "the refusals of Python 2.7")
class UnderPythonTwoTest(RunFolderTest):

    def test_export_refuses_in_one_line(self):
        _, errors = self.ardonel("export", "digits.jsonl", "-o", self.path("digits.h5"),
                                 status=2)
        self.assertEqual(errors, "ardonel export: export needs Python 3: pandas, PyTables and "
                                 "h5py do not exist for Python 2.7; run it under Python 3 "
                                 "(./ardonel export ..., without --python 2.7)\n")
        self.assertEqual(self.files(), [])

    def test_digitize_to_tables_refuses_in_one_line(self):
        spills = self.generate(spills=2)
        tables = self.path("digits.h5")
        _, errors = self.ardonel("digitize", spills, "-o", tables, status=2)
        self.assertEqual(errors, "ardonel digitize: -o %s needs Python 3: PyTables and h5py do "
                                 "not exist for Python 2.7; run it under Python 3, or write "
                                 "JSON lines (-o digits.jsonl) and export them under Python 3\n"
                         % tables)
        self.assertEqual(self.files(), ["spills.jsonl"])


if __name__ == "__main__":
    unittest.main()
