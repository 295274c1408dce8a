"""The digest that a shard of a submitted run takes of its input: not of the
whole file, which the submit hashed once for every shard, but of its part,
the lines j with j modulo N equal to K (every line, blank ones too, in file
order), read back from the file on the digest's thread. The submit took the
file's size, its SHA-256 and the SHA-256 of every part in one read; a shard
whose part is what the submit saw vouches, with the others, for the whole
file's digest, so its manifest names that digest, and merge can still tell
shards of different inputs apart."""
from __future__ import absolute_import

import collections
import hashlib
import os

from ardonel_run.input.background_digest import BackgroundDigest
from ardonel_run.run_errors import RunFailure, UsageError


def parse_input_digest(text):
    """(size, SHA-256, the part's SHA-256) of --input-digest SIZE:SHA256:PART."""
    pieces = text.split(":")
    if len(pieces) != 3 or not pieces[0].isdigit() or \
            not all(_is_digest(piece) for piece in pieces[1:]):
        raise UsageError("--input-digest needs SIZE:SHA256:PART_SHA256, a byte count and two "
                         "SHA-256 digests in hex, not %r" % text)
    return int(pieces[0]), pieces[1], pieces[2]


def _is_digest(text):
    return len(text) == 64 and all(character in "0123456789abcdef" for character in text)


def file_and_part_digests(path, shards):
    """(size, SHA-256, [the SHA-256 of part k for k < shards]) of the file
    at path, read once: the whole on the digest's thread, the parts on this
    one."""
    whole = BackgroundDigest()
    parts = [hashlib.sha256() for _ in range(shards)]
    size = line = 0
    try:
        with open(path, "rb") as stream:
            for block in iter(lambda: stream.read(1 << 20), b""):
                whole.update(block)
                size += len(block)
                view = memoryview(block)
                start = 0
                while start < len(block):
                    newline = block.find(b"\n", start)
                    end = len(block) if newline < 0 else newline + 1
                    parts[line % shards].update(view[start:end])
                    line += newline >= 0
                    start = end
    except (IOError, OSError) as error:
        raise UsageError("cannot read input %s: %s" % (path, error.strerror))
    return size, whole.hexdigest(), [part.hexdigest() for part in parts]


class PartDigest(object):
    """Hashes the lines of part K of N of the input at path and checks them
    against expected, (size, SHA-256, the part's SHA-256) as the submit
    took them: the input's reader hands each line's offset and size to
    line()."""

    def __init__(self, path, shard, expected):
        self.path = path
        self._index, self._count = shard
        self.size, self._whole, self._expected_part = expected
        self._hash = BackgroundDigest()
        self._lines = 0
        self._descriptor = None
        self._part = None

    def reading(self, raw):
        """raw itself, once its size is the one the submit saw: its bytes
        are hashed line by line, from a descriptor of the file's own."""
        found = os.fstat(raw.fileno()).st_size
        if found != self.size:
            raise UsageError("input %s is %d bytes, %d when the run was submitted: it changed "
                             "since; submit the run again" % (self.path, found, self.size))
        self._descriptor = os.dup(raw.fileno())
        return raw

    def line(self, offset, size):
        if self._lines % self._count == self._index:
            self._hash.update_from_file(self._descriptor, offset, size)
        self._lines += 1

    def finish(self, read_to_end):
        """Takes the part's digest; RunFailure when it is not the one the
        submit took, or when the run stopped before the input's end."""
        try:
            self._part = self._hash.hexdigest()
        except (IOError, OSError) as error:
            raise RunFailure("cannot read input %s back: %s" % (self.path, error.strerror))
        finally:
            if self._descriptor is not None:
                os.close(self._descriptor)
                self._descriptor = None
        if not read_to_end:
            raise RunFailure("input %s was not read to its end, so its part of lines %d "
                             "modulo %d is not known" % (self.path, self._index, self._count))
        if self._part != self._expected_part:
            raise RunFailure("input %s changed since the run was submitted: its lines %d "
                             "modulo %d have SHA-256 %s, the submit's %s; submit the run "
                             "again" % (self.path, self._index, self._count, self._part[:12],
                                        self._expected_part[:12]))

    def as_dict(self):
        return collections.OrderedDict([
            ("path", self.path), ("size", self.size), ("sha256", self._whole), ("whole", True),
            ("part", collections.OrderedDict([("index", self._index), ("count", self._count),
                                              ("sha256", self._part)]))])
