"""The run manifest: a JSON file beside an output, OUTPUT.manifest.json, that
says what made it (the version, the interpreter, the input and its digest,
the datacards in full, the geometry's digest, the seed, the shard, the
spills covered) and what it holds (its lines and digest). It is committed
with the output, renamed last, so a manifest always describes a complete
output; merge reads the manifests of the shards it joins."""
from __future__ import absolute_import

import collections
import hashlib
import json
import os

from ardonel_run.atomic_output import AtomicOutput, written_in_place
from ardonel_run.compat import to_bytes
from ardonel_run.run_errors import UsageError

MANIFEST_FORMAT = 1
MANIFEST_SUFFIX = ".manifest.json"
# The members that merge reads, each an object with these members.
REQUIRED = [("shard", ("index", "count")), ("range", ("first", "count")),
            ("spills", ("first", "step", "count")), ("input", ("path", "size", "sha256")),
            ("output", ("path", "lines", "size", "sha256")),
            ("summary", ("spills", "blank_lines", "events", "kl_hits", "kl_digits",
                         "spills_with_errors", "first_errors", "wall_time_s"))]


def manifest_path(output_path):
    return output_path + MANIFEST_SUFFIX


def has_manifest(output_path):
    """Whether an output gets a manifest: a regular file does; standard
    output, a device or a pipe, written in place, does not."""
    return output_path not in (None, "-") and not written_in_place(output_path)


def manifest_text(manifest):
    return to_bytes(json.dumps(manifest, indent=2, separators=(",", ": ")) + "\n")


def output_record(output):
    """The "output" member of the manifest of the AtomicOutput output, once
    written in full."""
    path = os.path.abspath(output.path) if output.path is not None else "-"
    return collections.OrderedDict([("path", path),
                                    ("lines", output.lines), ("size", output.size),
                                    ("sha256", output.sha256)])


def geometry_record(geometry):
    """The "geometry" member for the GeometryFile geometry."""
    if geometry.text is None:
        return collections.OrderedDict([("path", geometry.name), ("sha256", None)])
    return collections.OrderedDict([("path", os.path.abspath(geometry.name)),
                                    ("sha256", hashlib.sha256(geometry.text).hexdigest())])


def shard_record(index, count):
    return collections.OrderedDict([("index", index), ("count", count)])


def spills_record(first, step, count):
    """The spill indices covered: first, first + step, ..., count of them."""
    return collections.OrderedDict([("first", first), ("step", step), ("count", count)])


def range_record(first, count):
    """The range of the input asked for (count None: to its end)."""
    return collections.OrderedDict([("first", first), ("count", count)])


class ManifestOutput(AtomicOutput):
    """The manifest file of an output, an AtomicOutput committed after it.
    The manifest that a committed output replaces goes first, so no
    manifest ever describes a file it did not."""

    def __init__(self, output_path):
        AtomicOutput.__init__(self, manifest_path(output_path), "manifest")

    def prepare(self):
        AtomicOutput.prepare(self)
        _remove(self.path)


class StaleManifest(object):
    """In an OutputSet beside an output written without a manifest: removes
    the manifest of the file that the output replaces, when it commits."""

    def __init__(self, output_path):
        self.temporary = None
        self.descriptor = None
        self._path = manifest_path(output_path) if has_manifest(output_path) else None

    def open(self):
        return self

    def prepare(self):
        if self._path is not None:
            _remove(self._path)

    def commit(self):
        pass

    def withdraw(self):
        pass

    def abort(self):
        pass

    def close(self):
        pass


def read_manifest(path):
    """The manifest beside the output at path, None when there is none;
    UsageError when it cannot be read or is no run manifest."""
    beside = manifest_path(path)
    if not os.path.lexists(beside):
        return None
    try:
        with open(beside, "rb") as stream:
            manifest = json.loads(stream.read().decode("utf-8"),
                                  object_pairs_hook=collections.OrderedDict)
    except (IOError, OSError) as error:
        raise UsageError("cannot read manifest %s: %s" % (beside, error.strerror))
    except ValueError as error:
        raise UsageError("manifest %s is not JSON: %s" % (beside, error))
    if not isinstance(manifest, dict) or manifest.get("manifest") != MANIFEST_FORMAT:
        raise UsageError("%s is not a run manifest of this version of ardonel" % beside)
    absent = _absent_members(manifest)
    if absent:
        raise UsageError("manifest %s lacks %s" % (beside, ", ".join(absent)))
    return manifest


def _absent_members(manifest):
    absent = [] if "exit_status" in manifest else ["exit_status"]
    for member, inner in REQUIRED:
        value = manifest.get(member)
        if not isinstance(value, dict):
            absent.append(member)
        else:
            absent.extend("%s.%s" % (member, name) for name in inner if name not in value)
    return absent


def _remove(path):
    try:
        os.remove(path)
    except OSError:
        pass
