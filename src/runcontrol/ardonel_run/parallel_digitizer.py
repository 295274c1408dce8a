"""Digitizing with worker processes, each holding its own born digitizer.
Spills travel to the workers in chunks and come back in input order; only a
few chunks per worker are in flight, so memory stays bounded however long the
input is."""
from __future__ import absolute_import

import collections
import multiprocessing
import signal

from ardonel_run.run_errors import UsageError
from ardonel_run.spill_digitizer import SpillDigitizer

CHUNK_SPILLS = 32
CHUNK_BYTES = 1 << 20
CHUNKS_IN_FLIGHT_PER_WORKER = 3
WAIT_SECONDS = 0.2

# The worker process's digitizer, or the UsageError its birth raised.
_worker_digitizer = None


def _start_worker(datacards_text, run_seed):
    global _worker_digitizer
    # The run control handles an interrupt and stops the workers itself,
    # with SIGTERM, which must simply end them.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    try:
        _worker_digitizer = SpillDigitizer(datacards_text, run_seed)
    except UsageError as error:
        _worker_digitizer = error


def _digitize_chunk(chunk):
    if isinstance(_worker_digitizer, UsageError):
        raise _worker_digitizer
    return _worker_digitizer.digitize_all(chunk)


def chunks_of(spills):
    """Lists of (index, line) of at most CHUNK_SPILLS spills or about
    CHUNK_BYTES of text."""
    chunk, size = [], 0
    for spill in spills:
        chunk.append(spill)
        size += len(spill[1])
        if len(chunk) == CHUNK_SPILLS or size >= CHUNK_BYTES:
            yield chunk
            chunk, size = [], 0
    if chunk:
        yield chunk


def _fork_context():
    # Workers inherit the loaded extension; fork also exists under 2.7.
    if hasattr(multiprocessing, "get_context"):
        return multiprocessing.get_context("fork")
    return multiprocessing


class ParallelDigitizer(object):
    """jobs worker processes digitizing with the same datacards and run seed."""

    def __init__(self, datacards_text, run_seed, jobs):
        self._jobs = jobs
        self._pool = _fork_context().Pool(jobs, _start_worker, (datacards_text, run_seed))

    def digitize(self, spills):
        """DigitizedSpills of (index, line) pairs, in their order."""
        pending = collections.deque()
        for chunk in chunks_of(spills):
            pending.append(self._pool.apply_async(_digitize_chunk, (chunk,)))
            if len(pending) >= self._jobs * CHUNKS_IN_FLIGHT_PER_WORKER:
                for spill in self._result(pending.popleft()):
                    yield spill
        while pending:
            for spill in self._result(pending.popleft()):
                yield spill

    @staticmethod
    def _result(async_result):
        # Waiting in short steps keeps an interrupt deliverable under 2.7.
        while not async_result.ready():
            async_result.wait(WAIT_SECONDS)
        return async_result.get()

    def close(self):
        self._pool.close()
        self._pool.join()

    def terminate(self):
        self._pool.terminate()
        self._pool.join()
