"""The framework's Python side, as far as a run control of the digitizer needs it.

The map modules are those that register themselves in nebu.modules: each
extension type they offer is nebu.<its name> (nebu.Ardonel, the KL
digitizer), and __version__ is the release they register. to_json_text(capsule)
and to_dict(capsule) read the document of a JsonCpp capsule;
spill_summary(capsule) gives the counts a run control prints of it,
read in place: a dict of "events", "kl_hits", "kl_digits" (ints) and
"errors", a list of "NAME: message" str for the failures recorded under
"errors"; set_random_seed(seed) seeds the process-wide random engine;
ObjectProxy and native_proxy(class_name, json_text) stand for object proxies
of the framework's native data classes.
"""
from __future__ import absolute_import

import importlib
import json
import os

from ._nebu import ObjectProxy, set_random_seed, spill_summary, to_json_text
from . import modules

__all__ = [
    "ObjectProxy", "native_proxy", "set_random_seed", "spill_summary", "to_dict", "to_json_text",
]


def _register_modules():
    """Makes the types of every registration in nebu.modules attributes of
    this package; the release they share becomes __version__. Registrations
    of two releases are refused."""
    releases = set()
    for name in _registration_names():
        registration = importlib.import_module("%s.%s" % (modules.__name__, name))
        for module_type in registration.MAP_MODULES:
            globals()[module_type.__name__] = module_type
            __all__.append(module_type.__name__)
        releases.add(registration.RELEASE)
    if len(releases) > 1:
        raise ImportError("nebu.modules registers the releases %s, not one"
                          % ", ".join(sorted(releases)))
    if releases:
        globals()["__version__"] = releases.pop()
        __all__.append("__version__")


def _registration_names():
    """The names of the registrations, the Python files in nebu.modules'
    folders (the first of a name), in order."""
    names = []
    for folder in modules.__path__:
        for file_name in sorted(os.listdir(folder)):
            name, suffix = os.path.splitext(file_name)
            if suffix == ".py" and name != "__init__" and name not in names:
                names.append(name)
    return names


_register_modules()


def to_dict(capsule):
    """The document of a JsonCpp capsule as Python objects."""
    return json.loads(to_json_text(capsule))


def native_proxy(class_name, json_text):
    """A proxy of a native object of the class named in full ("NEBU::Data")
    read from JSON text; for a class that is not one of the framework's data
    classes, a proxy holding no object. Raises ValueError for bad JSON text."""
    return ObjectProxy(class_name, json_text)
