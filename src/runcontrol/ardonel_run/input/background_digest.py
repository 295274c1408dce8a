"""A SHA-256 taken on a thread of its own. hashlib lets go of the
interpreter's lock while it hashes a large buffer, so the run's own thread
reads, writes and hands out spills meanwhile: hashing the input and the
output costs the run's parent a queue put per block. Bytes that the run
copied from file to file inside the kernel are read back from the file they
reached, on that thread too. The first bytes are hashed by the interpreter's
own SHA-256: hashlib's loads OpenSSL, which costs a short run more than the
slower hash takes on a few bytes.

A file copied through the process is read into rooms that the digest lends:
each is written from and hashed where it lies, and lent again only once its
bytes are hashed, so that the copy neither makes new blocks nor reads the
bytes back from where they went."""
from __future__ import absolute_import

import errno
import importlib
import os

# Blocks waiting to be hashed: enough to ride out a slow moment, few enough
# to bound the memory they hold.
BLOCKS_QUEUED = 8
# The rooms lent to copies, each of ROOM_BYTES: as many as may wait to be
# hashed, one being hashed and one being filled.
ROOM_BYTES = 1 << 20
ROOMS = BLOCKS_QUEUED + 2
# The blocks in which a range of a file is read back.
READ_BACK_BYTES = 1 << 20
# Hashed on the caller's thread up to here: a small file needs no thread, and
# a run that forks its workers after its first look at the input forks
# before any thread of this kind exists.
INLINE_BYTES = 8 << 20
# Hashed by the interpreter's own SHA-256 up to here, the blocks kept; past
# it, hashlib's takes them over. Fewer bytes than it hashes in the time that
# loading OpenSSL takes.
SMALL_BYTES = 256 << 10
# Where the interpreter keeps its own SHA-256 (_sha2 from Python 3.12 on).
BUILTIN_SHA256_MODULES = ("_sha256", "_sha2")
_builtin_sha256 = []


def builtin_sha256():
    """The constructor of the interpreter's own SHA-256, which loads no
    library; None where it has none under these names."""
    if not _builtin_sha256:
        _builtin_sha256.append(None)
        for name in BUILTIN_SHA256_MODULES:
            try:
                _builtin_sha256[0] = importlib.import_module(name).sha256
                break
            except (ImportError, AttributeError):
                pass
    return _builtin_sha256[0]


def sha256_hexdigest(data):
    """The SHA-256 of the bytes data, without loading hashlib for a few."""
    builtin = builtin_sha256() if len(data) <= SMALL_BYTES else None
    if builtin is not None:
        return builtin(data).hexdigest()
    import hashlib
    return hashlib.sha256(data).hexdigest()


def _queue_module():
    """Loaded by the first digest that needs a thread or lends rooms."""
    try:
        import queue
    except ImportError:  # Python 2.7
        import Queue as queue
    return queue


def _full_sha256():
    import hashlib
    return hashlib.sha256()


class BackgroundDigest(object):
    """The SHA-256 of the blocks given to update and of the file ranges
    given to update_from_file, in their order. A block must not change once
    given (bytes do not), nor a range of a file."""

    def __init__(self, count_line_breaks=None):
        """count_line_breaks: the count of line breaks in a block, if the
        ranges read back are to be counted; their sum is line_breaks_read_back
        once the digest is taken."""
        self._count_line_breaks = count_line_breaks
        self.line_breaks_read_back = 0
        builtin = builtin_sha256()
        # The interpreter's own hash and the blocks it took, until hashlib's
        # (_hash) takes them over.
        self._small = builtin() if builtin is not None else None
        self._kept = []
        self._hash = _full_sha256() if self._small is None else None
        self._inline = 0
        self._blocks = None
        self._thread = None
        self._digest = None
        self._failure = None
        self._rooms = None

    def update(self, block):
        self._take(len(block), self._hash_block, block)

    def lent_room(self):
        """A bytearray of ROOM_BYTES to fill and give back to update_room,
        once one is free: a room waits until the bytes it held before are
        hashed."""
        self._check_open()
        if self._rooms is None:
            self._rooms = _queue_module().Queue()
            for _ in range(ROOMS):
                self._rooms.put(bytearray(ROOM_BYTES))
        return self._rooms.get()

    def update_room(self, room, size):
        """Hashes the first size bytes of room, a lent_room() given back with
        them; nothing may change it until it is lent again."""
        self._take(size, self._hash_room, room, size)

    def update_from_file(self, descriptor, offset, size):
        """Hashes the size bytes from offset of the file open for reading at
        descriptor, read back where the blocks are hashed."""
        self._take(size, self._read_back, descriptor, offset, size)

    def _take(self, size, work, *arguments):
        """Has work(*arguments) hash size more bytes: here, while they go to
        the interpreter's own hash or are within INLINE_BYTES, else on the
        thread."""
        self._check_open()
        if not self._keeps(size) and self._inline >= INLINE_BYTES:
            self._queue(work, *arguments)
            return
        self._inline += size
        work(*arguments)

    def _keeps(self, size):
        """Whether size more bytes go to the interpreter's own hash; once
        they would take it past SMALL_BYTES, hashlib's takes over the blocks
        it took, and every later one."""
        if self._small is None:
            return False
        if self._inline + size <= SMALL_BYTES:
            return True
        self._hash = _full_sha256()
        for block in self._kept:
            self._hash.update(block)
        self._small = self._kept = None
        return False

    def _hashed(self, block):
        if self._small is not None:
            self._small.update(block)
            # A lent room's bytes are copied: the room is lent again.
            self._kept.append(block.tobytes() if isinstance(block, memoryview) else block)
        else:
            self._hash.update(block)

    def _check_open(self):
        # A block after the digest would be left out of it without a word.
        if self._digest is not None:
            raise ValueError("the digest is taken: no block may follow")

    def _queue(self, *item):
        """Has the thread call item[0] with the rest of item as arguments."""
        if self._thread is None:
            import threading
            self._blocks = _queue_module().Queue(BLOCKS_QUEUED)
            self._thread = threading.Thread(target=self._hash_blocks)
            # A run that ends in an error does not wait for its digest.
            self._thread.daemon = True
            self._thread.start()
        self._blocks.put(item)

    def hexdigest(self):
        """The digest of every block given; no block may follow. Raises the
        error met reading a range back."""
        if self._digest is None:
            if self._thread is not None:
                self._blocks.put(None)
                self._thread.join()
            if self._failure is not None:
                raise self._failure
            self._digest = (self._small if self._small is not None else self._hash).hexdigest()
        return self._digest

    def _hash_blocks(self):
        while True:
            item = self._blocks.get()
            if item is None:
                return
            item[0](*item[1:])

    def _hash_block(self, block):
        if self._failure is None:
            self._hashed(block)

    def _hash_room(self, room, size):
        """Hashes the room's bytes and lends it again; after a failure, lends
        it again unhashed, so that no copy waits on a digest that has
        failed."""
        try:
            self._hash_block(memoryview(room)[:size])
        finally:
            self._rooms.put(room)

    def _read_back(self, descriptor, offset, size):
        """Hashes a range of a file; a failure is kept for hexdigest to
        raise, and what follows it is taken unhashed, so that the caller never
        waits on a digest that has failed."""
        end = offset + size
        try:
            while offset < end and self._failure is None:
                block = os.pread(descriptor, min(READ_BACK_BYTES, end - offset), offset)
                if not block:
                    raise IOError(errno.EIO, "the file ends before the bytes to hash")
                self._hashed(block)
                if self._count_line_breaks is not None:
                    self.line_breaks_read_back += self._count_line_breaks(block)
                offset += len(block)
        except (IOError, OSError) as error:
            self._failure = error
