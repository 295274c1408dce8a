"""What makes an output this run's own: the input's size and digest, the
seed, the range, the datacards in full and the code's version, taken at
submit time and kept in run.json. A shard output or a merged output whose
manifest says otherwise came from another run, whatever its name."""
from __future__ import absolute_import

import collections
import hashlib
import json
import os

from ardonel_run.input.json_members import ANY_OBJECT, DIGEST, TEXT, Nullable, Record, integer
from ardonel_run.run_errors import UsageError

READ_BYTES = 1 << 20
# What run.json keeps of the identity, and what each member must be.
IDENTITY = Record([
    ("version", TEXT), ("seed", integer(-(1 << 63), (1 << 63) - 1)),
    ("range", Record([("first", integer(0)), ("count", Nullable(integer(1)))])),
    ("input", Nullable(Record([("size", integer(0)), ("sha256", DIGEST)]))),
    ("datacards", ANY_OBJECT)])


def file_digest(path):
    """(size, SHA-256) of the bytes of the file at path, read once."""
    digest = hashlib.sha256()
    size = 0
    try:
        with open(path, "rb") as stream:
            for block in iter(lambda: stream.read(READ_BYTES), b""):
                digest.update(block)
                size += len(block)
    except (IOError, OSError) as error:
        raise UsageError("cannot read input %s: %s" % (path, error.strerror))
    return size, digest.hexdigest()


def input_identity(path):
    """The input's size and digest; None for one that is no regular file
    (a FIFO), which only its task may read."""
    if not os.path.isfile(path):
        return None
    size, sha256 = file_digest(path)
    return collections.OrderedDict([("size", size), ("sha256", sha256)])


def run_identity(version, seed, first, count, input_path, datacards, input_digest=None):
    """input_digest: (size, SHA-256) of the input when they are taken
    already."""
    if input_digest is not None:
        given = collections.OrderedDict([("size", input_digest[0]),
                                         ("sha256", input_digest[1])])
    else:
        given = input_identity(input_path)
    return collections.OrderedDict([
        ("version", version), ("seed", seed),
        ("range", collections.OrderedDict([("first", first), ("count", count)])),
        ("input", given),
        ("datacards", json.loads(json.dumps(datacards)))])


def _shown(value):
    return json.dumps(value, sort_keys=True)


def _same(mine, theirs):
    # Read back, objects keep the order of their file: compared as text in
    # one order, they are equal whatever order they were written in.
    return _shown(mine) == _shown(theirs)


def _datacards_difference(mine, theirs):
    if not isinstance(theirs, dict):
        return "its datacards are %s" % _shown(theirs)
    key = sorted(key for key in set(mine) | set(theirs)
                 if not _same(mine.get(key), theirs.get(key)))[0]
    return "its datacards have %s %s, the run's %s" % (key, _shown(theirs.get(key)),
                                                      _shown(mine.get(key)))


def _object(manifest, member):
    value = manifest.get(member)
    return value if isinstance(value, dict) else {}


def foreign_reason(identity, manifest, shard, shard_count):
    """Why the manifest does not describe shard (None: the merged output)
    of the run of identity in shard_count shards; None when it does."""
    given = _object(manifest, "input")
    expected = identity["input"]
    if expected is not None and \
            (given.get("size"), given.get("sha256")) != (expected["size"], expected["sha256"]):
        return ("it read another input (%s bytes, SHA-256 %s), the run's is %d bytes, SHA-256 "
                "%s" % (given.get("size"), str(given.get("sha256"))[:12], expected["size"],
                        expected["sha256"][:12]))
    for member, what in (("seed", "seed"), ("range", "range"), ("version", "code")):
        if not _same(manifest.get(member), identity[member]):
            return "its %s is %s, the run's %s" % (what, _shown(manifest.get(member)),
                                                   _shown(identity[member]))
    if not _same(manifest.get("datacards"), identity["datacards"]):
        return _datacards_difference(identity["datacards"], manifest.get("datacards"))
    return _shard_difference(manifest, shard, shard_count)


def _shard_difference(manifest, shard, shard_count):
    if shard is None:
        shards = manifest.get("shards")
        made_of = len(shards) if isinstance(shards, list) else 0
        if made_of != shard_count:
            if not isinstance(shards, list):
                return "it is the output of one run, not a merge of the run's %d shards" \
                    % shard_count
            return "it was merged from %d shards, the run has %d" % (made_of, shard_count)
    else:
        recorded = _object(manifest, "shard")
        if (recorded.get("index"), recorded.get("count")) != (shard, shard_count):
            return "it is shard %s/%s, not %d/%d" % (recorded.get("index"),
                                                     recorded.get("count"), shard,
                                                     shard_count)
    return None
