"""The size and SHA-256 of an input, taken from its bytes as the run reads
them: no second pass over a large file. The bytes hashed are those of the
file or stream, compressed or not; those of a regular file are read back
from it on the digest's thread, so that the run's own thread copies
nothing for the digest."""
from __future__ import absolute_import

import collections
import io
import os
import stat

from ardonel_run.input.background_digest import BackgroundDigest
from ardonel_run.run_errors import RunFailure

DRAIN_BYTES = 1 << 20
NO_DESCRIPTOR = -1


class InputDigest(object):
    """Hashes the bytes of one input, each byte once and in file order
    whatever the reader above does (a look at the first bytes and a seek
    back reads some twice)."""

    def __init__(self, path):
        self.path = path
        self.size = 0
        self._hash = BackgroundDigest()
        self._reader = None
        self.whole = False

    def reading(self, raw):
        """A raw stream that reads raw and hashes what it reads."""
        self._reader = _HashingReader(raw, self)
        return self._reader

    def take(self, data, position):
        """Hashes the part of data, read at position, not hashed yet."""
        end = position + len(data)
        if end <= self.size:
            return
        if position > self.size:
            raise ValueError("bytes %d to %d of %s were skipped" % (self.size, position,
                                                                    self.path))
        descriptor = self._reader.read_back_descriptor() if self._reader else None
        if descriptor is not None:
            self.take_to(descriptor, end)
            return
        # The reader's buffer is used again: the hash takes a copy.
        self._hash.update(data[self.size - position:].tobytes())
        self.size = end

    def take_to(self, descriptor, end):
        """Hashes the bytes of the file at descriptor up to end that are not
        hashed yet, read back from it."""
        if end > self.size:
            self._hash.update_from_file(descriptor, self.size, end - self.size)
            self.size = end

    def finish(self, read_to_end):
        """Ends the digest. A regular file is hashed to its end, read or
        not, so that every shard of a range gives the same digest; a stream
        is never read further than the run read it, and read_to_end says
        whether that was its end."""
        if self._reader is not None and self._reader.is_regular_file():
            self._reader.drain()
            read_to_end = True
        self.whole = read_to_end

    @property
    def sha256(self):
        try:
            return self._hash.hexdigest()
        except (IOError, OSError) as error:
            raise RunFailure("cannot read input %s back: %s" % (self.path, error.strerror))
        finally:
            if self._reader is not None:
                self._reader.close_read_back()

    def as_dict(self):
        return collections.OrderedDict([("path", self.path), ("size", self.size),
                                        ("sha256", self.sha256), ("whole", self.whole)])


class _HashingReader(io.RawIOBase):
    """A raw stream over raw (a FileIO) that gives each read to a digest."""

    def __init__(self, raw, digest):
        io.RawIOBase.__init__(self)
        self._raw = raw
        self._digest = digest
        self._position = 0
        self._regular_file = None
        self._read_back = None

    def readable(self):
        return True

    def seekable(self):
        return self._raw.seekable()

    def fileno(self):
        return self._raw.fileno()

    def readinto(self, buffer):
        count = self._raw.readinto(buffer)
        if count:
            self._digest.take(memoryview(buffer)[:count], self._position)
            self._position += count
        return count

    def seek(self, offset, whence=io.SEEK_SET):
        self._position = self._raw.seek(offset, whence)
        return self._position

    def tell(self):
        return self._position

    def close(self):
        self._raw.close()
        io.RawIOBase.close(self)

    def is_regular_file(self):
        if self._regular_file is None:
            try:
                self._regular_file = stat.S_ISREG(os.fstat(self._raw.fileno()).st_mode)
            except (OSError, ValueError):
                self._regular_file = False
        return self._regular_file

    def read_back_descriptor(self):
        """A descriptor of the file of its own, open until the digest is
        taken, from which what was read is read back to be hashed; None for
        a stream, and where the interpreter cannot read at an offset."""
        if self._read_back is None:
            readable_again = hasattr(os, "pread") and self.is_regular_file()
            self._read_back = os.dup(self._raw.fileno()) if readable_again else NO_DESCRIPTOR
        return None if self._read_back == NO_DESCRIPTOR else self._read_back

    def close_read_back(self):
        if self._read_back not in (None, NO_DESCRIPTOR):
            os.close(self._read_back)
        self._read_back = NO_DESCRIPTOR

    def drain(self):
        """Reads the rest of the file, for its digest: once, where it is read
        back, else through this reader."""
        descriptor = self.read_back_descriptor()
        if descriptor is not None:
            self._digest.take_to(descriptor, os.fstat(descriptor).st_size)
            return
        buffer = bytearray(DRAIN_BYTES)
        self._raw.seek(self._digest.size)
        self._position = self._digest.size
        while self.readinto(buffer):
            pass
