"""The framework's Python side, as far as a run control of the digitizer needs it.

Ardonel is the KL digitizer's map module; to_json_text(capsule) and to_dict(capsule) read the document of a JsonCpp
capsule; spill_summary(capsule) gives the counts a run control prints of it,
read in place: a dict of "events", "kl_hits", "kl_digits" (ints) and
"errors", a list of "NAME: message" str for the failures recorded under
"errors"; set_random_seed(seed) seeds the process-wide random engine;
ObjectProxy and native_proxy(class_name, json_text) stand for object proxies
of the framework's native data classes.
"""
from __future__ import absolute_import

import json

# The release of the digitizer and its run control, in this one place.
__version__ = "0.2.0"

from _Ardonel import Ardonel

from ._nebu import ObjectProxy, set_random_seed, spill_summary, to_json_text

__all__ = [
    "__version__", "Ardonel", "ObjectProxy", "native_proxy", "set_random_seed", "spill_summary",
    "to_dict", "to_json_text",
]


def to_dict(capsule):
    """The document of a JsonCpp capsule as Python objects."""
    return json.loads(to_json_text(capsule))


def native_proxy(class_name, json_text):
    """A proxy of a native object of the class named in full ("NEBU::Data")
    read from JSON text; for a class that is not one of the framework's data
    classes, a proxy holding no object. Raises ValueError for bad JSON text."""
    return ObjectProxy(class_name, json_text)
