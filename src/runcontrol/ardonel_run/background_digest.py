"""A SHA-256 taken on a thread of its own. hashlib lets go of the
interpreter's lock while it hashes a large buffer, so the run's own thread
reads, writes and hands out spills meanwhile: hashing the input and the
output costs the run's parent a queue put per block."""
from __future__ import absolute_import

import hashlib
import threading

try:
    import queue
except ImportError:  # Python 2.7
    import Queue as queue

# Blocks waiting to be hashed: enough to ride out a slow moment, few enough
# to bound the memory they hold.
BLOCKS_QUEUED = 8
# Hashed on the caller's thread up to here: a small file needs no thread, and
# a run that forks its workers after its first look at the input forks
# before any thread of this kind exists.
INLINE_BYTES = 8 << 20


class BackgroundDigest(object):
    """The SHA-256 of the blocks given to update, in their order. A block
    must not change once given (bytes do not)."""

    def __init__(self):
        self._hash = hashlib.sha256()
        self._inline = 0
        self._blocks = None
        self._thread = None
        self._digest = None

    def update(self, block):
        if self._inline < INLINE_BYTES:
            self._inline += len(block)
            self._hash.update(block)
            return
        if self._thread is None:
            self._blocks = queue.Queue(BLOCKS_QUEUED)
            self._thread = threading.Thread(target=self._hash_blocks)
            # A run that ends in an error does not wait for its digest.
            self._thread.daemon = True
            self._thread.start()
        self._blocks.put(block)

    def hexdigest(self):
        """The digest of every block given; no block may follow."""
        if self._digest is None:
            if self._thread is not None:
                self._blocks.put(None)
                self._thread.join()
            self._digest = self._hash.hexdigest()
        return self._digest

    def _hash_blocks(self):
        while True:
            block = self._blocks.get()
            if block is None:
                return
            self._hash.update(block)
