"""The datacards of a run: a JSON object read from a file, with a geometry
file and single constants set from the command line."""
from __future__ import absolute_import

import collections
import json
import math
import os

from ardonel_run.compat import text_types
from ardonel_run.run_errors import UsageError

GEOMETRY_KEY = "simulation_geometry_filename"
SHARE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                         os.pardir, "share")
SHIPPED_DATACARDS = os.path.normpath(os.path.join(SHARE_DIR, "datacards.json"))
SHIPPED_GEOMETRY = os.path.normpath(os.path.join(SHARE_DIR, "geometry", "KL.json"))


def read_json_object(path, what):
    """The JSON object in the file at path, keys in file order."""
    try:
        with open(path) as json_file:
            document = json.load(json_file, object_pairs_hook=collections.OrderedDict)
    except (IOError, OSError) as error:
        raise UsageError("cannot read %s %s: %s" % (what, path, error.strerror))
    except ValueError as error:
        raise UsageError("%s %s is not JSON: %s" % (what, path, error))
    if not isinstance(document, dict):
        raise UsageError("%s %s must hold a JSON object" % (what, path))
    return document


def load_datacards(path, geometry=None, settings=()):
    """The datacards of the file at path. A relative geometry name in the file
    lies beside it; geometry (a path from the working directory) replaces it;
    settings are (key, value) pairs that replace single constants."""
    datacards = read_json_object(path, "datacards")
    for key, value in datacards.items():
        _refuse_non_finite(key, value, "datacards %s" % path)
    name = datacards.get(GEOMETRY_KEY)
    if isinstance(name, text_types) and not os.path.isabs(name):
        datacards[GEOMETRY_KEY] = os.path.join(os.path.dirname(os.path.abspath(path)), name)
    if geometry is not None:
        datacards[GEOMETRY_KEY] = os.path.abspath(geometry)
    for key, value in settings:
        datacards[key] = value
    return datacards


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
