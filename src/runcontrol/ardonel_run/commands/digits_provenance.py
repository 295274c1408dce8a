"""How a digits file was made, as plot needs it: the datacards and the seed
of its run, from the manifest beside it, or those of the options, assumed,
where there is none (standard input, a file copied without it)."""
from __future__ import absolute_import

import collections
import hashlib
import numbers
import os

from ardonel_run.compat import text_types
from ardonel_run.input.strict_json import read_bounded, read_json_object
from ardonel_run.kl.datacards import (GEOMETRY_KEY, SHIPPED_DATACARDS, checked_datacards,
                                      load_datacards, refuse_problems)
from ardonel_run.kl.datacards_keys import CALIBRATION_KEY, CHAIN_KEYS, KNOWN_KEYS, value_text
from ardonel_run.output.run_manifest import has_manifest, manifest_path
from ardonel_run.output.table_paths import is_hdf5_path
from ardonel_run.run_errors import UsageError
from ardonel_run.spill_seeds import DEFAULT_RUN_SEED

# A title names at most this many datacards that differ from the shipped ones.
NAMED_DIFFERENCES = 3


class DigitsProvenance(object):
    """The datacards and seed a digits file is drawn against, the words that
    say where they come from, and a warning for each option the run's
    manifest contradicts."""

    def __init__(self, datacards, seed, source, warnings):
        self.datacards = datacards
        self.seed = seed
        self.source = source
        self.warnings = warnings


def digits_provenance(digits_path, datacards_path, geometry, settings, seed, strict=False,
                      known_keys=KNOWN_KEYS):
    """The provenance of digits_path: its manifest's, or that of the options
    (datacards_path, geometry and settings None or empty and seed None where
    they were not given). strict and known_keys (CHAIN_KEYS for a file of
    reconstructed cells) apply to the options' datacards: the run's own are
    what the run was made with, by the digitizer and maybe the
    reconstruction."""
    given = datacards_path is not None or geometry is not None or bool(settings)
    options_datacards = checked_datacards(datacards_path or SHIPPED_DATACARDS, geometry,
                                          settings, strict, known_keys)
    manifest, where = _run_manifest(digits_path)
    if manifest is None:
        return DigitsProvenance(options_datacards, DEFAULT_RUN_SEED if seed is None else seed,
                                _assumed_source(datacards_path, geometry, settings, seed),
                                [])
    datacards, run_seed = _run_datacards(manifest, where), _run_seed(manifest, where)
    warnings = []
    if given:
        warnings += ["%s is %s in the options but %s in the run's manifest %s; drawn with "
                     "the run's" % (key, _text(options_datacards.get(key)),
                                    _text(datacards.get(key)), where)
                     for key in _differing_keys(options_datacards, datacards)]
    if seed is not None and seed != run_seed:
        warnings.append("--seed %d differs from the run's seed %d in its manifest %s; the "
                        "title gives the run's" % (seed, run_seed, where))
    warnings += _changed_files(manifest, datacards, where)
    return DigitsProvenance(datacards, run_seed, "of the run (its manifest): "
                            + _against_shipped(datacards), warnings)


def reconstruction_provenance(digits_path, datacards_path, geometry, settings, strict=False):
    """The provenance the digits_path's cells are reconstructed with: the
    digitizer's datacards, seed and files of its manifest, and the
    reconstruction's own keys those of the options where they give them,
    else of the manifest; a digitizer's key that the options contradict is
    named, and the run's kept. Without a manifest, those of the options."""
    options_datacards = checked_datacards(datacards_path or SHIPPED_DATACARDS, geometry,
                                          settings, strict, CHAIN_KEYS)
    manifest, where = _run_manifest(digits_path)
    if manifest is None:
        return DigitsProvenance(options_datacards, DEFAULT_RUN_SEED,
                                _assumed_source(datacards_path, geometry, settings, None), [])
    datacards = collections.OrderedDict(_run_datacards(manifest, where))
    warnings = []
    for key in _given_keys(options_datacards, datacards_path, geometry, settings):
        if key not in KNOWN_KEYS:
            datacards[key] = options_datacards[key]
        elif options_datacards.get(key) != datacards.get(key):
            warnings.append("%s is %s in the options but %s in the digits' manifest %s; "
                            "reconstructed with the run's"
                            % (key, _text(options_datacards.get(key)),
                               _text(datacards.get(key)), where))
    warnings += _changed_files(manifest, datacards, where)
    return DigitsProvenance(datacards, _run_seed(manifest, where), "of the digits' manifest",
                            warnings)


def manifest_digest_record(digits_path):
    """The "manifest" member of the input of a run that reads digits_path:
    the path and SHA-256 of the manifest beside it, None without one."""
    if digits_path == "-" or not os.path.isfile(manifest_path(digits_path)):
        return None
    beside = os.path.abspath(manifest_path(digits_path))
    digest = hashlib.sha256(read_bounded(beside, "manifest")).hexdigest()
    return collections.OrderedDict([("path", beside), ("sha256", digest)])


def _given_keys(options_datacards, datacards_path, geometry, settings):
    """The keys the options set: all of a datacards file's, the geometry's
    and those of --set."""
    keys = list(options_datacards) if datacards_path is not None else []
    if geometry is not None:
        keys.append(GEOMETRY_KEY)
    keys.extend(key for key, _ in settings)
    return sorted(set(keys) & set(options_datacards))


def _run_manifest(digits_path):
    """(the manifest, its name in a message), or (None, None): the manifest
    beside the file or, for a file of tables without one, the manifest its
    attributes hold (a copied .h5 still says how it was made)."""
    if digits_path == "-" or not has_manifest(digits_path):
        return None, None
    beside = manifest_path(digits_path)
    if os.path.lexists(beside):
        return read_json_object(beside, "manifest"), beside
    if is_hdf5_path(digits_path):
        from ardonel_run.kl.table_sample import table_manifest
        manifest = table_manifest(digits_path)
        return manifest, "in the attributes of %s" % digits_path if manifest else None
    return None, None


def _run_datacards(manifest, where):
    datacards = manifest.get("datacards")
    if not isinstance(datacards, dict):
        raise UsageError("manifest %s: its member datacards must be an object" % where)
    origins = dict((key, "manifest %s" % where) for key in datacards)
    origins[None] = "manifest %s" % where
    refuse_problems(datacards, origins, known_keys=CHAIN_KEYS)
    return datacards


def _run_seed(manifest, where):
    seed = manifest.get("seed")
    if not isinstance(seed, numbers.Integral) or isinstance(seed, bool):
        raise UsageError("manifest %s: its member seed must be an integer" % where)
    return seed


# The files a run reads besides its input, each with its manifest member, its
# datacards key and its name in a message, and whether a pipe may give it.
READ_FILES = (("geometry", GEOMETRY_KEY, "geometry", True),
              ("calibration", CALIBRATION_KEY, "calibration file", False))


def _changed_files(manifest, datacards, where):
    """A warning for each file of READ_FILES that is no longer what the run
    read: the figure draws it as it is now."""
    warnings = []
    for member, key, what, streams in READ_FILES:
        recorded = manifest.get(member)
        digest = recorded.get("sha256") if isinstance(recorded, dict) else None
        path = datacards.get(key)
        if digest is None or not isinstance(path, text_types):
            continue
        if hashlib.sha256(read_bounded(path, what, streams=streams)).hexdigest() != digest:
            warnings.append("%s %s has changed since the run: its SHA-256 is not the one in "
                            "the manifest %s" % (what, path, where))
    return warnings


def _differing_keys(first, second):
    return sorted(key for key in set(first) | set(second) if first.get(key) != second.get(key))


def _text(value):
    return "absent" if value is None else value_text(value)


def _against_shipped(datacards):
    differing = _differing_keys(load_datacards(SHIPPED_DATACARDS), datacards)
    if not differing:
        return "the shipped ones"
    if len(differing) > NAMED_DIFFERENCES:
        return "the shipped ones but for %d keys" % len(differing)
    return "the shipped ones but " + ", ".join(
        "%s=%s" % (key, _text(datacards.get(key))) for key in differing)


def _assumed_source(datacards_path, geometry, settings, seed):
    if datacards_path is None or os.path.abspath(datacards_path) == SHIPPED_DATACARDS:
        name = "the shipped ones"
    else:
        name = datacards_path
    if geometry:
        name += ", geometry " + geometry
    name += "".join(", %s=%s" % (key, value_text(value)) for key, value in settings)
    return "assumed, no manifest: " + name
