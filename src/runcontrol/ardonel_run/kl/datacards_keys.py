"""Every datacards key that the digitizer reads, with its type, range and
unit, as the built module declares them (Ardonel.datacards_keys, read at
first use): the table that the run control checks datacards against before
birth. A key that the digitizer learns to read is declared in its C++,
beside the code that reads it; a file name is of the kind PATH, so that a
relative name in a datacards file lies beside that file."""
from __future__ import absolute_import

import collections
import json

from ardonel_run.compat import text_types

try:
    from collections.abc import Mapping
except ImportError:
    from collections import Mapping

INT32_MIN, INT32_MAX = -2 ** 31, 2 ** 31 - 1


class ValueKind(object):
    """How the digitizer reads a key's value: what it takes, named as a
    message names it ("an integer"), and what it reads of it, which a
    limit holds."""

    def __init__(self, name, accepts, read=lambda value: value):
        self.name = name
        self.accepts = accepts
        self.read = read


# What the JSON decoder gives for a number, tested first: the abstract
# class's module is loaded only for another value.
DECODED_NUMBERS = (int, float)


def _is_number(value):
    if type(value) in DECODED_NUMBERS:
        return True
    import numbers
    return isinstance(value, numbers.Real) and not isinstance(value, bool)


def _is_whole(value):
    # A real with an integral value reads as that integer, as a cell number does.
    return _is_number(value) and value == int(value)


REAL = ValueKind("a number", _is_number)
INTEGER = ValueKind("an integer", _is_whole)
# Read with the JSON library's integer conversion, which cuts a real to its
# integer part.
CUT_INTEGER = ValueKind("a number (read as an integer, a real cut to its integer part)",
                        _is_number, int)
BOOLEAN = ValueKind("true or false", lambda value: isinstance(value, bool))
TEXT = ValueKind("a string", lambda value: isinstance(value, text_types))
# A file name: relative in a datacards file, it lies beside that file.
PATH = ValueKind("a file name (a string)", TEXT.accepts)

# The module's names of the types.
KINDS = {"real": REAL, "integer": INTEGER, "cut integer": CUT_INTEGER, "boolean": BOOLEAN,
         "string": TEXT, "file name": PATH}


class Limit(object):
    """A range that a number must lie in, named for the message."""

    def __init__(self, name, holds):
        self.name = name
        self.holds = holds


def above(low):
    return Limit("above %s" % low, lambda value: value > low)


def at_least(low):
    return Limit("%s or more" % low, lambda value: value >= low)


def other_than(excluded):
    return Limit("other than %s" % excluded, lambda value: value != excluded)


def between(low, high, why_low=None):
    """low to high; why_low says why a value below low is refused."""
    if (low, high) == (INT32_MIN, INT32_MAX):
        name = "within the 32-bit range, %d to %d" % (low, high)
    elif why_low:
        name = "from %s (%s) to %s" % (low, why_low, high)
    else:
        name = "from %s to %s" % (low, high)
    return Limit(name, lambda value: low <= value <= high)


ABOVE_ZERO = above(0)
NOT_NEGATIVE = at_least(0)
BOUNDS = {"above": above, "at least": at_least, "other than": other_than}

DatacardKey = collections.namedtuple(
    "DatacardKey", ["name", "kind", "limit", "unit", "required", "needs", "realism", "doc"])


def key(name, kind, limit=None, unit="", required=True, needs=(), realism=None, doc=""):
    return DatacardKey(name, kind, limit, unit, required, tuple(needs), realism, doc)


def declared_key(entry):
    """The DatacardKey of one entry of the module's table."""
    return key(entry["name"], KINDS[entry["type"]], declared_limit(entry["range"]),
               entry["unit"], entry["required"], entry["needs"], entry["realism"], entry["doc"])


def declared_limit(declared):
    if declared is None:
        return None
    low = int(declared["low"])
    if declared["bound"] == "between":
        return between(low, int(declared["high"]), declared.get("why_low"))
    return BOUNDS[declared["bound"]](low)


# The keys of each module, asked of it once for all the tables that hold
# them: by (extension, type) names.
_MODULE_KEYS = {}


def _module_keys(extension, name):
    """The DatacardKeys that the module declares, in its order."""
    if (extension, name) not in _MODULE_KEYS:
        import importlib
        module_type = getattr(importlib.import_module(extension), name)
        _MODULE_KEYS[(extension, name)] = [declared_key(entry)
                                           for entry in module_type.datacards_keys()]
    return _MODULE_KEYS[(extension, name)]


class KeyTable(Mapping):
    """The keys of the modules of a chain by name, in the order of their
    docs, the first module's first and then the others' own, asked for at
    the first look: a run control that reads no datacards never loads the
    modules. modules: (extension, type) names."""

    def __init__(self, modules=(("_Ardonel", "Ardonel"),)):
        self._modules = modules
        self._keys = None

    def _table(self):
        if self._keys is None:
            keys = collections.OrderedDict()
            for extension, name in self._modules:
                for known in _module_keys(extension, name):
                    keys.setdefault(known.name, known)
            self._keys = keys
        return self._keys

    def __getitem__(self, name):
        return self._table()[name]

    def __iter__(self):
        return iter(self._table())

    def __len__(self):
        return len(self._table())


GEOMETRY_KEY = "simulation_geometry_filename"
CALIBRATION_KEY = "KLcalibrationFilename"
RECO_CALIBRATION_KEY = "KLrecoCalibrationFilename"

KNOWN_KEYS = KeyTable()
# The digitizer's and the reconstruction's, for a run of both.
CHAIN_KEYS = KeyTable((("_Ardonel", "Ardonel"), ("_KLCellReconstruction", "KLCellReconstruction")))


def value_text(value):
    """A value as the datacards write it."""
    return json.dumps(value, sort_keys=True)


def suggestion(name, known_keys=KNOWN_KEYS):
    """The known key that name most likely misspells, or None."""
    folded = dict((known.lower(), known) for known in known_keys)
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
            if name not in known_keys and suggestion(name, known_keys) is None]


def key_problem(name, value, known_keys=KNOWN_KEYS, strict=False):
    """What is wrong with the datacard name = value, or None. A key of
    another module is one only when strict."""
    known = known_keys.get(name)
    if known is None:
        guess = suggestion(name, known_keys)
        if guess:
            return "unknown datacards key %s; did you mean %s?" % (name, guess)
        if strict:
            return "unknown datacards key %s: not read by the KL digitizer (--strict)" % name
        return None
    if not known.kind.accepts(value):
        return "%s is %s, not %s" % (name, value_text(value), known.kind.name)
    if known.limit is not None and not known.limit.holds(known.kind.read(value)):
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


def realistic_keys(realism, known_keys=KNOWN_KEYS):
    """The keys of one kind of realism ("efficiency", "attenuation weight"),
    in the table's order."""
    return [known.name for known in known_keys.values() if known.realism == realism]
