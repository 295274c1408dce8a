"""Every datacards key that the digitizer reads, with its type, range and
unit: the one table that the run control checks datacards against before
birth. A key that the digitizer learns to read is added to KNOWN_KEYS, in
one line: an optional key (an opt-in effect) says so with required=False,
one that only means something beside others names them in needs, and a
file name is of the kind PATH, so that a relative name in a datacards file
lies beside that file."""
from __future__ import absolute_import

import collections
import json
import numbers

from ardonel_run.compat import text_types

INT32_MIN, INT32_MAX = -2 ** 31, 2 ** 31 - 1


class ValueKind(object):
    """How the digitizer reads a key's value: what it takes, named as a
    message names it ("an integer")."""

    def __init__(self, name, accepts):
        self.name = name
        self.accepts = accepts


def _is_number(value):
    return isinstance(value, numbers.Real) and not isinstance(value, bool)


def _is_whole(value):
    # A real with an integral value reads as that integer, as a cell number does.
    return _is_number(value) and value == int(value)


REAL = ValueKind("a number", _is_number)
INTEGER = ValueKind("an integer", _is_whole)
# Read with the JSON library's integer conversion, which cuts a real to its
# integer part.
CUT_INTEGER = ValueKind("a number (read as an integer, a real cut to its integer part)",
                        _is_number)
BOOLEAN = ValueKind("true or false", lambda value: isinstance(value, bool))
TEXT = ValueKind("a string", lambda value: isinstance(value, text_types))
# A file name: relative in a datacards file, it lies beside that file.
PATH = ValueKind("a file name (a string)", TEXT.accepts)


class Limit(object):
    """A range that a number must lie in, named for the message."""

    def __init__(self, name, holds):
        self.name = name
        self.holds = holds


ABOVE_ZERO = Limit("above 0", lambda value: value > 0)
NOT_NEGATIVE = Limit("0 or more", lambda value: value >= 0)
NOT_ZERO = Limit("other than 0", lambda value: value != 0)
def between(low, high):
    return Limit("from %s to %s" % (low, high), lambda value: low <= value <= high)


IN_INT32 = Limit("within the 32-bit range, %d to %d" % (INT32_MIN, INT32_MAX),
                 lambda value: INT32_MIN <= int(value) <= INT32_MAX)
# Every amplified count of a negative gain is below 0 ADC counts: no digit.
GAIN_RANGE = Limit("from 0 (a negative gain never gives a digit) to %d" % INT32_MAX,
                   lambda value: 0 <= int(value) <= INT32_MAX)

DatacardKey = collections.namedtuple("DatacardKey",
                                     ["name", "kind", "limit", "unit", "required", "needs"])


def key(name, kind, limit=None, unit="", required=True, needs=()):
    return DatacardKey(name, kind, limit, unit, required, tuple(needs))


GEOMETRY_KEY = "simulation_geometry_filename"
CALIBRATION_KEY = "KLcalibrationFilename"

# In the order of the digitizer's README table.
KNOWN_KEYS = collections.OrderedDict((entry.name, entry) for entry in [
    key(GEOMETRY_KEY, PATH),
    key("KLconversionFactor", REAL, ABOVE_ZERO, "MeV per photon"),
    key("KLattLengthLong", REAL, ABOVE_ZERO, "mm"),
    key("KLattLengthShort", REAL, ABOVE_ZERO, "mm"),
    key("KLattLengthLongNorm", REAL, NOT_NEGATIVE),
    key("KLattLengthShortNorm", REAL, NOT_NEGATIVE),
    key("KLlightCollectionEff", REAL, NOT_NEGATIVE),
    key("KLlightGuideEff", REAL, NOT_NEGATIVE),
    key("KLquantumEff", REAL, NOT_NEGATIVE),
    key("KLpmtGain", CUT_INTEGER, GAIN_RANGE, "electrons per photoelectron"),
    key("KLpmtSigmaGain", CUT_INTEGER, IN_INT32, "electrons per photoelectron"),
    key("KLadcConversionFactor", REAL, NOT_ZERO, "amplified photoelectrons per ADC count"),
    key("Do_V1724_Zero_Suppression", BOOLEAN),
    key("V1724_Zero_Suppression_Threshold", INTEGER, IN_INT32, "ADC counts"),
    # The readout effects, each off unless asked for. Rules between keys that
    # the table cannot say (a pedestal below the range, a seed for a spread
    # above 0) are the digitizer's own checks at birth.
    key("V1724_ADC_Range_Max", INTEGER, between(1, INT32_MAX), "ADC counts", required=False),
    key("V1724_Pedestal", INTEGER, between(0, INT32_MAX), "ADC counts", required=False),
    key("V1724_Noise_Sigma", REAL, NOT_NEGATIVE, "ADC counts", required=False),
    key(CALIBRATION_KEY, PATH, required=False),
    key("KLgainMiscalibrationSpread", REAL, between(0, 1), "fraction of the gain",
        required=False),
    key("KLmiscalibrationSeed", INTEGER, between(0, 899999999), required=False),
    key("KLfibreLightSpeed", REAL, ABOVE_ZERO, "mm/ns", required=False),
    key("KLtimeResolution", REAL, NOT_NEGATIVE, "ns", required=False,
        needs=["KLfibreLightSpeed"]),
    key("V1724_TDC_Bin_Width", REAL, ABOVE_ZERO, "ns", required=False,
        needs=["KLfibreLightSpeed"]),
    key("KLtruthLinks", BOOLEAN, required=False),
])


def value_text(value):
    """A value as the datacards write it."""
    return json.dumps(value, sort_keys=True)


def suggestion(name):
    """The known key that name most likely misspells, or None."""
    folded = dict((known.lower(), known) for known in KNOWN_KEYS)
    if name.lower() in folded:
        return folded[name.lower()]
    # Only a misspelt key needs difflib.
    import difflib
    close = difflib.get_close_matches(name.lower(), list(folded), n=1, cutoff=0.75)
    return folded[close[0]] if close else None


def foreign_keys(datacards, known_keys=KNOWN_KEYS):
    """The keys of datacards that another module of the chain reads: those
    the digitizer does not read and that misspell none it reads."""
    return [name for name in datacards
            if name not in known_keys and suggestion(name) is None]


def key_problem(name, value, known_keys=KNOWN_KEYS, strict=False):
    """What is wrong with the datacard name = value, or None. A key of
    another module is one only when strict."""
    known = known_keys.get(name)
    if known is None:
        guess = suggestion(name)
        if guess:
            return "unknown datacards key %s; did you mean %s?" % (name, guess)
        if strict:
            return "unknown datacards key %s: not read by the KL digitizer (--strict)" % name
        return None
    if not known.kind.accepts(value):
        return "%s is %s, not %s" % (name, value_text(value), known.kind.name)
    if known.limit is not None and not known.limit.holds(value):
        return "%s is %s; it must be %s" % (name, value_text(value), known.limit.name)
    return None


def datacards_problems(datacards, origins, known_keys=KNOWN_KEYS, strict=False):
    """The problems of the datacards, one line each, each led by where its
    key came from (origins: key -> "datacards FILE", "--set KEY=VALUE", ...),
    or by where a missing key was looked for (origins[None]). strict: a key
    of another module is a problem too."""
    problems = []
    for name, value in datacards.items():
        problem = key_problem(name, value, known_keys, strict)
        if problem is None and name in known_keys:
            missing = [other for other in known_keys[name].needs if other not in datacards]
            if missing:
                problem = "%s needs %s" % (name, " and ".join(missing))
        if problem:
            problems.append("%s: %s" % (origins.get(name, origins.get(None)), problem))
    for known in known_keys.values():
        if known.required and known.name not in datacards:
            problems.append("%s: %s is missing" % (origins.get(None), known.name))
    return problems


def path_keys(known_keys=KNOWN_KEYS):
    """The keys whose values are file names."""
    return [known.name for known in known_keys.values() if known.kind is PATH]
