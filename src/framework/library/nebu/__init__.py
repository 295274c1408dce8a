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
import sys

from ._nebu import ObjectProxy, set_random_seed, spill_summary, to_json_text
from . import modules

__all__ = [
    "ObjectProxy", "native_proxy", "set_random_seed", "spill_summary", "to_dict", "to_json_text",
]
# The extension module of each type a registration names, loaded when the
# type is first asked for.
_named_types = {}


def _register_modules():
    """Makes the types of every registration in nebu.modules attributes of
    this package (those it names, once first asked for); the release they
    share becomes __version__. Registrations of two releases are refused."""
    releases = set()
    for name in _registration_names():
        registration = importlib.import_module("%s.%s" % (modules.__name__, name))
        for module_type in getattr(registration, "MAP_MODULES", ()):
            globals()[module_type.__name__] = module_type
            __all__.append(module_type.__name__)
        for extension, type_name in getattr(registration, "MAP_MODULE_NAMES", ()):
            _named_types[type_name] = extension
            __all__.append(type_name)
        releases.add(registration.RELEASE)
    if len(releases) > 1:
        raise ImportError("nebu.modules registers the releases %s, not one"
                          % ", ".join(sorted(releases)))
    if sys.version_info < (3, 7):
        # No hook for a module's attributes: the named types are loaded now.
        for type_name in list(_named_types):
            __getattr__(type_name)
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


def __getattr__(name):
    """A type that a registration names, loaded now (a module's own
    attribute hook from Python 3.7 on)."""
    if name not in _named_types:
        raise AttributeError("module %r has no attribute %r" % (__name__, name))
    module_type = getattr(importlib.import_module(_named_types[name]), name)
    globals()[name] = module_type
    return module_type


def __dir__():
    return sorted(set(globals()) | set(_named_types))


_register_modules()


def to_dict(capsule):
    """The document of a JsonCpp capsule as Python objects."""
    return json.loads(to_json_text(capsule))


def native_proxy(class_name, json_text):
    """A proxy of a native object of the class named in full ("NEBU::Data")
    read from JSON text; for a class that is not one of the framework's data
    classes, a proxy holding no object. Raises ValueError for bad JSON text."""
    return ObjectProxy(class_name, json_text)
