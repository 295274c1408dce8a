"""The run manifest: a JSON file beside an output, OUTPUT.manifest.json, that
says what made it (the version, the interpreter, the input and its digest,
the datacards in full, the geometry's digest, the seed, the shard, the
spills covered) and what it holds (its lines and digest). It is committed
with the output, renamed last, so a manifest always describes a complete
output; merge reads the manifests of the shards it joins."""
from __future__ import absolute_import

import collections
import json
import os

from ardonel_run.compat import to_bytes
from ardonel_run.input.background_digest import sha256_hexdigest
from ardonel_run.input.strict_json import read_json_object
from ardonel_run.output.atomic_output import AtomicOutput, removed_quietly, written_in_place
from ardonel_run.run_errors import UsageError

# Format 2 added the calibration file's digest and a dirty checkout's diff
# digest in the version: without them, shards cannot be proved one run.
MANIFEST_FORMAT = 2
MANIFEST_SUFFIX = ".manifest.json"
# A run is cut into at most this many shards.
MAX_SHARDS = 100000

_MANIFEST_MEMBERS = []


def _manifest_members():
    """What merge reads of a manifest, and what each member must be; made
    at the first read of one: a run that writes its manifest reads none."""
    if not _MANIFEST_MEMBERS:
        from ardonel_run.input.json_members import (ANY_OBJECT, DIGEST, FLAG, NUMBER, OPTIONAL,
                                                    TEXT, ListOf, Nullable, Record, integer)
        shard = Record([("index", integer(0, MAX_SHARDS - 1)),
                        ("count", integer(1, MAX_SHARDS))])
        output = Record([("path", TEXT), ("lines", integer(0)), ("size", integer(0)),
                         ("sha256", DIGEST)])
        summary = Record([(name, integer(0)) for name in ("spills", "blank_lines", "events",
                                                          "kl_hits", "kl_digits",
                                                          "spills_with_errors")] + [
            ("first_errors", ListOf(Record([("spill", integer(0)), ("message", TEXT)]))),
            ("wall_time_s", NUMBER),
            ("messages", ListOf(Record([("message", TEXT), ("spills", integer(1)),
                                        ("first_spill", integer(0))])), OPTIONAL)])
        _MANIFEST_MEMBERS.append(Record([
            ("version", TEXT), ("shard", shard), ("seed", integer(-(1 << 63), (1 << 63) - 1)),
            ("range", Record([("first", integer(0)), ("count", Nullable(integer(1)))])),
            ("spills", Record([("first", integer(0)), ("step", integer(1, MAX_SHARDS)),
                               ("count", integer(0))])),
            # A shard's part of the input; of reconstruct, the digits' own manifest.
            ("input", Record([("path", TEXT), ("size", integer(0)), ("sha256", DIGEST),
                              ("whole", FLAG),
                              ("part", Record([("index", integer(0, MAX_SHARDS - 1)),
                                               ("count", integer(1, MAX_SHARDS)),
                                               ("sha256", DIGEST)]), OPTIONAL),
                              ("manifest", Nullable(Record([("path", TEXT),
                                                            ("sha256", DIGEST)])),
                               OPTIONAL)])),
            ("datacards", ANY_OBJECT),
            ("calibration", Nullable(Record([("path", TEXT), ("sha256", DIGEST)]))),
            ("geometry", Record([("path", TEXT), ("sha256", Nullable(DIGEST))])),
            ("members", Record([("drop", ListOf(TEXT)), ("keep", ListOf(TEXT))])),
            ("output", output), ("exit_status", integer(0, 255)), ("summary", summary),
            # digitize --reconstruct and reconstruct: the module after the
            # digitizer, and the calibration it read.
            ("reconstruction", Record([("module", TEXT), ("calibration", Nullable(
                Record([("path", TEXT), ("sha256", DIGEST)])))]), OPTIONAL)]))
    return _MANIFEST_MEMBERS[0]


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
                                    ("sha256", sha256_hexdigest(geometry.text))])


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
        removed_quietly(self.path)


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
            removed_quietly(self._path)

    def commit(self):
        pass

    def withdraw(self):
        pass

    def abort(self):
        pass

    def close(self):
        pass


def calibration_record(path, data):
    """The "calibration" member for the calibration file at path, whose bytes
    data are: None when the datacards name none."""
    if data is None:
        return None
    return collections.OrderedDict([("path", os.path.abspath(path)),
                                    ("sha256", sha256_hexdigest(data))])


def read_manifest(path):
    """The manifest beside the output at path, None when there is none;
    UsageError when it cannot be read, is no run manifest of this format, or
    a member merge reads is missing or not what it must be."""
    beside = manifest_path(path)
    if not os.path.lexists(beside):
        return None
    manifest = read_json_object(beside, "manifest")
    form = manifest.get("manifest")
    if isinstance(form, int) and not isinstance(form, bool) and 0 < form < MANIFEST_FORMAT:
        raise UsageError("manifest %s is of format %d, from an older ardonel: it lacks the "
                         "calibration file's digest and the code's exact version, so its "
                         "shard cannot be proved part of one run; digitize it again"
                         % (beside, form))
    if form != MANIFEST_FORMAT:
        raise UsageError("%s is not a run manifest of this version of ardonel" % beside)
    from ardonel_run.input.json_members import check_members
    check_members(manifest, _manifest_members(), "manifest", beside)
    return manifest
