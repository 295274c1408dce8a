"""The table of datacards keys that the module declares, held against the
docs and against the module itself: each table of keys in the user's docs
(README.md or docs/*.md) and in the digitizer's README has a row for every
key of its kind, no other, in the table's order, with the unit, the doc
line and the value of the shipped datacards that the row gives; and the
run control refuses a readout key's value before birth exactly when the
digitizer's birth refuses it."""
from __future__ import absolute_import

import glob
import io
import json
import os
import unittest

import nebu
from ardonel_run.kl.datacards import SHIPPED_DATACARDS, load_datacards
from ardonel_run.kl.datacards_keys import (CALIBRATION_KEY, GEOMETRY_KEY, KNOWN_KEYS, PATH,
                                        REAL, datacards_problems, key_problem)
from runcontrol_support import REPOSITORY

USER_DOCS = [os.path.join(REPOSITORY, "README.md")] + sorted(
    glob.glob(os.path.join(REPOSITORY, "docs", "*.md")))
DIGITIZER_README = os.path.join(REPOSITORY, "src", "digitizer", "README.md")
SHIPPED = os.path.join(REPOSITORY, "share", "datacards.json")
REALISTIC = os.path.join(REPOSITORY, "share", "datacards-realistic.json")
WAVEFORM = os.path.join(REPOSITORY, "share", "datacards-waveform.json")
# The key that switches the sampled readout on; the others of its table need it.
SAMPLES_KEY = "V1724_Samples"


def constant(known):
    return known.required


def waveform(known):
    return not known.required and (known.name == SAMPLES_KEY or SAMPLES_KEY in known.needs)


def readout(known):
    return not known.required and not waveform(known)


# (what, where, the table's header, which keys it lists, the datacards
# whose values it gives and its column of them).
TABLES = [
    ("constants", USER_DOCS, "| Key | Value | Unit | Meaning |", constant, SHIPPED, 1),
    ("readout effects", USER_DOCS,
     "| Key | Value in `datacards-realistic.json` | Unit | Meaning |", readout, REALISTIC, 1),
    ("waveform", USER_DOCS,
     "| Key | Value in `datacards-waveform.json` | Unit | Meaning |", waveform, WAVEFORM, 1),
    ("digitizer's datacards", [DIGITIZER_README],
     "| Key | Type | Unit | Shipped value | Meaning |", constant, SHIPPED, 3),
    ("digitizer's readout effects", [DIGITIZER_README],
     "| Key | Type and range | Unit | Default | Realistic | Effect |", readout, REALISTIC, 4),
    ("digitizer's waveform", [DIGITIZER_README],
     "| Key | Type and range | Unit | Default | Waveform | Effect |", waveform, WAVEFORM, 4),
]


def table_rows(paths, header):
    """The cells of each row of the one table headed by header in the
    files at paths, backticks around a whole cell dropped."""
    found = []
    for path in paths:
        with io.open(path, encoding="utf-8") as stream:
            lines = stream.read().splitlines()
        found += [(path, index) for index, line in enumerate(lines) if line == header]
    if len(found) != 1:
        raise AssertionError("%d tables headed %r in %s" % (len(found), header, paths))
    path, index = found[0]
    with io.open(path, encoding="utf-8") as stream:
        lines = stream.read().splitlines()[index + 2:]
    rows = []
    for line in lines:
        if not line.startswith("|"):
            break
        rows.append([_unquoted(cell.strip()) for cell in _cells(line)])
        if len(rows[-1]) != len(_cells(header)):
            raise AssertionError("%s: a row of %d cells: %s" % (path, len(rows[-1]), line))
    return rows


def _cells(line):
    return line.strip()[1:-1].split("|")


def _unquoted(cell):
    return cell[1:-1] if len(cell) > 1 and cell[0] == cell[-1] == "`" else cell


def cell_value(cell):
    """A value cell as the datacards hold it: JSON, or else a string."""
    try:
        return json.loads(cell)
    except ValueError:
        return cell


def same_value(one, other):
    # true is not 1 in datacards.
    return (isinstance(one, bool), one) == (isinstance(other, bool), other)


def user_unit(known):
    """A unit as the user's docs write it: "none" for a number without one."""
    return known.unit or ("none" if known.kind is REAL else "")


def row_problems(rows, declared, user_docs, datacards, value_column):
    """What the rows of a table get wrong about the declared keys, one line
    each: the keys (missing, extra, out of order), then each row's unit,
    doc line (in the user's docs) and value."""
    names = [row[0] for row in rows]
    problems = []
    if names != [known.name for known in declared]:
        problems.append("rows %s, not %s" % (names, [known.name for known in declared]))
    by_name = dict((row[0], row) for row in rows)
    for known in declared:
        row = by_name.get(known.name)
        if row is None:
            continue
        expected = [(2, "unit", user_unit(known) if user_docs else known.unit)]
        if user_docs:
            expected.append((3, "doc", known.doc))
        problems += ["%s: %s %r, not %r" % (known.name, what, row[column], cell)
                     for column, what, cell in expected if row[column] != cell]
        if not same_value(cell_value(row[value_column]), datacards[known.name]):
            problems.append("%s: value %s, not %s" % (known.name, row[value_column],
                                                      json.dumps(datacards[known.name])))
    return problems


def table_check(table):
    """(rows, declared keys, the problems of the rows) of one of TABLES."""
    what, paths, header, listed, datacards_path, value_column = table
    with open(datacards_path) as stream:
        datacards = json.load(stream)
    rows = table_rows(paths, header)
    declared = [known for known in KNOWN_KEYS.values() if listed(known)]
    return rows, declared, lambda changed: row_problems(changed, declared, paths is USER_DOCS,
                                                        datacards, value_column)


class DocumentedKeysTest(unittest.TestCase):

    def test_every_table_of_keys_holds_the_rows_of_the_declared_keys(self):
        for table in TABLES:
            rows, _, problems = table_check(table)
            self.assertEqual(problems(rows), [], table[0])

    def test_a_missing_extra_moved_or_changed_row_is_a_problem(self):
        rows, _, problems = table_check(TABLES[0])
        names = [row[0] for row in rows]
        quantum = names.index("KLquantumEff")

        def changed(name, column, text):
            return [row[:column] + [text] + row[column + 1:] if row[0] == name else row
                    for row in rows]

        cases = [
            ("missing", rows[:quantum] + rows[quantum + 1:], "rows"),
            ("extra", rows + [["KLnotRead", "1", "none", "read by no one"]], "rows"),
            ("moved", [rows[quantum]] + rows[:quantum] + rows[quantum + 1:], "rows"),
            ("unit", changed("KLquantumEff", 2, "mm"), "KLquantumEff: unit 'mm', not 'none'"),
            ("doc", changed("KLquantumEff", 3, "an efficiency"),
             "KLquantumEff: doc 'an efficiency'"),
            ("value", changed("KLquantumEff", 1, "0.3"), "KLquantumEff: value 0.3, not 0.25"),
            ("a number for true", changed("Do_V1724_Zero_Suppression", 1, "1"),
             "Do_V1724_Zero_Suppression: value 1, not true"),
        ]
        for what, table, problem in cases:
            found = problems(table)
            self.assertEqual(len(found), 1, (what, found))
            self.assertTrue(found[0].startswith(problem), (what, found))

    def test_a_table_is_found_once_by_its_header(self):
        with self.assertRaises(AssertionError):
            table_rows(USER_DOCS, "| Key | no such column |")

    def test_the_keys_the_run_control_acts_on_are_declared_file_names(self):
        for name in (GEOMETRY_KEY, CALIBRATION_KEY):
            self.assertIs(KNOWN_KEYS[name].kind, PATH, name)


class CheckedAsBirthChecksTest(unittest.TestCase):

    def test_a_readout_value_is_refused_before_birth_exactly_when_birth_refuses_it(self):
        # Beside each key, those it needs and the seed that a spread needs.
        context = dict(load_datacards(SHIPPED_DATACARDS), KLfibreLightSpeed=170.0,
                       KLmiscalibrationSeed=11, V1724_Samples=16)
        values = [-1, 0, 0.5, 1, 1.5, 2.0, 899999999, 900000000, 2 ** 31 - 1, 2 ** 31,
                  -2 ** 31 - 1, "x", True, None, [1]]
        readout = [known.name for known in KNOWN_KEYS.values()
                   if not known.required and known.kind is not PATH]
        for name in readout:
            for value in values:
                datacards = dict(context)
                datacards[name] = value
                self.assertEqual(key_problem(name, value) is None, self._born(datacards),
                                 (name, value, key_problem(name, value)))

    def test_a_key_without_the_key_it_needs_is_refused_by_both(self):
        for name in ("KLtimeResolution", "KLtimeResolutionStochastic", "V1724_TDC_Bin_Width",
                     "KLtimeWindowStart", "KLtimeWindowEnd"):
            cards = dict(load_datacards(SHIPPED_DATACARDS))
            cards[name] = 0.2
            self.assertEqual(datacards_problems(cards, {None: "here"}),
                             ["here: %s needs KLfibreLightSpeed" % name])
            self.assertFalse(self._born(cards), name)
            cards["KLfibreLightSpeed"] = 170.0
            self.assertEqual(datacards_problems(cards, {None: "here"}), [])
            self.assertTrue(self._born(cards), name)

    @staticmethod
    def _born(datacards):
        try:
            nebu.Ardonel().birth(json.dumps(datacards))
        except ValueError:
            return False
        return True


if __name__ == "__main__":
    unittest.main()
