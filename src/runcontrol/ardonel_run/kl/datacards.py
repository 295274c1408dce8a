"""The datacards of a run: a JSON object read from a file, with a geometry
file and single constants set from the command line."""
from __future__ import absolute_import

import collections
import json
import math
import os

from ardonel_run.compat import text_types
from ardonel_run.input.strict_json import read_json_object, string_end
from ardonel_run.kl.datacards_keys import (CHAIN_KEYS, GEOMETRY_KEY, KNOWN_KEYS, datacards_problems,
                                           foreign_keys, path_keys)
from ardonel_run.run_errors import DatacardsError, UsageError

SHARE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                         os.pardir, os.pardir, "share")
SHIPPED_DATACARDS = os.path.normpath(os.path.join(SHARE_DIR, "datacards.json"))
SHIPPED_GEOMETRY = os.path.normpath(os.path.join(SHARE_DIR, "geometry", "KL.json"))


def without_comments(text):
    """JSON text with its // and /* */ comments replaced by white space (line
    breaks kept, so that the parser's line numbers stay right), as the
    digitizer's own parser reads them; a comment mark inside a string is
    text. An unclosed /* is left for the parser to refuse."""
    pieces, start, length = [], 0, len(text)
    position = 0
    while position < length:
        character = text[position]
        if character == '"':
            position = string_end(text, position)
        elif text.startswith("//", position) or text.startswith("/*", position):
            end = _comment_end(text, position)
            if end < 0:
                break
            pieces.append(text[start:position])
            pieces.append("".join(c if c == "\n" else " " for c in text[position:end]))
            start = position = end
        else:
            position += 1
    pieces.append(text[start:])
    return "".join(pieces)


def _comment_end(text, start):
    if text.startswith("//", start):
        end = text.find("\n", start)
        return len(text) if end < 0 else end
    end = text.find("*/", start + 2)
    return end if end < 0 else end + 2


def load_datacards(path, geometry=None, settings=()):
    """The datacards of the file at path. A relative geometry name in the file
    lies beside it; geometry (a path from the working directory) replaces it;
    settings are (key, value) pairs that replace single constants."""
    return resolved_datacards(path, geometry, settings)[0]


def resolved_datacards(path, geometry=None, settings=()):
    """(datacards, origins) as load_datacards gives them; origins names
    where each key's value comes from, and origins[None] the file."""
    datacards = read_json_object(path, "datacards", streams=True, uncomment=without_comments)
    where = "datacards %s" % path
    origins = {None: where}
    for key, value in datacards.items():
        _refuse_non_finite(key, value, where)
        origins[key] = where
    for key in _chain_path_keys(datacards):
        name = datacards.get(key)
        if isinstance(name, text_types) and not os.path.isabs(name):
            datacards[key] = os.path.join(os.path.dirname(os.path.abspath(path)), name)
    if geometry is not None:
        datacards[GEOMETRY_KEY] = os.path.abspath(geometry)
        origins[GEOMETRY_KEY] = "--geometry %s" % geometry
    for key, value in settings:
        datacards[key] = value
        origins[key] = "--set %s=%s" % (key, value if isinstance(value, text_types)
                                          else json.dumps(value))
    return datacards, origins


def _chain_path_keys(datacards):
    """The keys of the chain's modules whose values are file names, of those
    the datacards may hold: the digitizer's declaration of a key is the
    chain's, so the others' are asked for only when the datacards hold a
    key that the digitizer does not read."""
    if all(key in KNOWN_KEYS for key in datacards):
        return path_keys(KNOWN_KEYS)
    return path_keys(CHAIN_KEYS)


def checked_datacards(path, geometry=None, settings=(), strict=False, known_keys=KNOWN_KEYS):
    """The datacards as load_datacards gives them, once no key misspells
    one that the digitizer reads (strict: once every key is one it reads)
    and every value is of the type and in the range that the digitizer
    reads; otherwise DatacardsError lists every problem."""
    datacards, origins = resolved_datacards(path, geometry, settings)
    refuse_problems(datacards, origins, strict, known_keys)
    return datacards


def refuse_problems(datacards, origins, strict=False, known_keys=KNOWN_KEYS):
    """Raises DatacardsError with every problem of resolved datacards
    against known_keys (the chain's, when the reconstruction runs too)."""
    problems = datacards_problems(datacards, origins, known_keys, strict=strict)
    if problems:
        raise DatacardsError(problems)


def foreign_keys_line(datacards, known_keys=KNOWN_KEYS):
    """The one line that names the keys other modules of the chain read,
    or None when there are none."""
    names = foreign_keys(datacards, known_keys)
    if not names:
        return None
    reader = "the KL digitizer" if known_keys is KNOWN_KEYS else "the KL digitizer or reconstruction"
    return "not read by %s: %s" % (reader, ", ".join(names))


def parse_setting(text):
    """KEY=VALUE as (key, value): VALUE is read as JSON when it is JSON, and
    taken as a string otherwise (so KLpmtGain=2500 is a number, and
    simulation_geometry_filename=cells.json a string)."""
    key, separator, value = text.partition("=")
    if not separator or not key:
        raise UsageError("--set needs KEY=VALUE, not %r" % text)
    try:
        value = json.loads(value)
    except ValueError:
        return key, value
    _refuse_non_finite(key, value, "--set %s" % text)
    return key, value


def _refuse_non_finite(key, value, where):
    """Python's json reads NaN, Infinity and numbers too large for a double;
    the digitizer's parser refuses the datacards text they become."""
    for name, number in _numbers(key, value):
        if math.isinf(number) or math.isnan(number):
            raise UsageError("%s: %s is %s, not a finite number"
                             % (where, name, json.dumps(number)))


def _numbers(name, value):
    """(name, number) of every float in value, named as in name[0].member."""
    if isinstance(value, float):
        yield name, value
    elif isinstance(value, dict):
        for key, member in value.items():
            for found in _numbers("%s.%s" % (name, key), member):
                yield found
    elif isinstance(value, list):
        for index, member in enumerate(value):
            for found in _numbers("%s[%d]" % (name, index), member):
                yield found


class GeometryFile(object):
    """The geometry file that datacards name, read once: the digitizer and
    every worker read a private copy, so a pipe or a file that changes
    during the run gives every process the same geometry."""

    def __init__(self, datacards):
        self.name = datacards.get(GEOMETRY_KEY)
        self.text = None
        if not isinstance(self.name, text_types):
            return  # The digitizer's birth names what is wrong.
        try:
            with open(self.name, "rb") as geometry_file:
                self.text = geometry_file.read()
        except (IOError, OSError) as error:
            raise UsageError("cannot read geometry %s: %s" % (self.name, error.strerror))

    def datacards_text(self, datacards, copy_path):
        """The datacards as JSON text, the geometry named by its copy."""
        if self.text is None:
            return json.dumps(datacards)
        renamed = collections.OrderedDict(datacards)
        renamed[GEOMETRY_KEY] = copy_path
        return json.dumps(renamed)
