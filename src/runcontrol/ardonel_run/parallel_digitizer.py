"""Digitizing with worker processes, each holding its own born digitizer.

Spills go to the workers in chunks and come back in input order; only a few
chunks per worker are in flight, so memory stays bounded however long the
input is. The spill texts themselves do not travel through the pipes to and
from the workers, which would cost the parent more than the digitizing costs
a worker: a worker reads its spills from the input file by offset (spills from
a stream are sent), and writes a chunk's output lines to a spool file of its
own that the parent copies to the output and removes."""
from __future__ import absolute_import

import collections
import io
import multiprocessing
import os
import shutil
import signal
import tempfile

from ardonel_run.run_errors import UsageError
from ardonel_run.spill_digitizer import SpillDigitizer

CHUNK_SPILLS = 16
CHUNK_BYTES = 1 << 19
CHUNKS_IN_FLIGHT_PER_WORKER = 3
WAIT_SECONDS = 0.2


class _Worker(object):
    """What a worker process holds: its digitizer (or the UsageError its
    birth raised), the input file it reads spills from, the spool folder."""
    digitizer = None
    input_file = None
    spool = None


def _start_worker(datacards_text, run_seed, input_path, spool):
    # The run control handles an interrupt and stops the workers itself,
    # with SIGTERM, which must simply end them.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    _Worker.spool = spool
    if input_path is not None:
        _Worker.input_file = io.open(input_path, "rb")
    try:
        _Worker.digitizer = SpillDigitizer(datacards_text, run_seed)
    except UsageError as error:
        _Worker.digitizer = error


def _spill_text(spill):
    """The text of a spill sent as (index, line) or as (index, offset, size)."""
    if len(spill) == 2:
        return spill[1]
    _Worker.input_file.seek(spill[1])
    return _Worker.input_file.read(spill[2])


def _digitize_chunk(chunk):
    """Digitizes a chunk into a spool file; returns its path and the
    SpillCounts of its spills."""
    if isinstance(_Worker.digitizer, UsageError):
        raise _Worker.digitizer
    texts, counts = [], []
    for spill in chunk:
        text, spill_counts = _Worker.digitizer.digitize(spill[0], _spill_text(spill))
        texts.append(text)
        counts.append(spill_counts)
    path = os.path.join(_Worker.spool, "%d.jsonl" % chunk[0][0])
    with io.open(path, "wb") as spool_file:
        spool_file.write(b"".join(texts))
    return path, counts


def chunks_of(spills, by_offset):
    """Lists of at most CHUNK_SPILLS spills or about CHUNK_BYTES of text:
    (index, offset, size) each when by_offset, else (index, line)."""
    chunk, size = [], 0
    for index, offset, line in spills:
        chunk.append((index, offset, len(line)) if by_offset else (index, line))
        size += len(line)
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
    """jobs worker processes digitizing with the same datacards and run seed.
    With input_path, the workers read the spills from that file."""

    def __init__(self, datacards_text, run_seed, jobs, input_path=None):
        self._jobs = jobs
        self._by_offset = input_path is not None
        self._spool = tempfile.mkdtemp(prefix="ardonel-spool-")
        self._pool = _fork_context().Pool(
            jobs, _start_worker, (datacards_text, run_seed, input_path, self._spool))

    def digitize(self, spills):
        """(output text, [SpillCounts]) of each chunk of the (index, offset,
        line) of spills, in their order."""
        pending = collections.deque()
        for chunk in chunks_of(spills, self._by_offset):
            pending.append(self._pool.apply_async(_digitize_chunk, (chunk,)))
            if len(pending) >= self._jobs * CHUNKS_IN_FLIGHT_PER_WORKER:
                yield self._result(pending.popleft())
        while pending:
            yield self._result(pending.popleft())

    @staticmethod
    def _result(async_result):
        # Waiting in short steps keeps an interrupt deliverable under 2.7.
        while not async_result.ready():
            async_result.wait(WAIT_SECONDS)
        path, counts = async_result.get()
        with io.open(path, "rb") as spool_file:
            text = spool_file.read()
        os.remove(path)
        return text, counts

    def close(self):
        self._pool.close()
        self._pool.join()
        shutil.rmtree(self._spool, ignore_errors=True)

    def terminate(self):
        self._pool.terminate()
        self._pool.join()
        shutil.rmtree(self._spool, ignore_errors=True)
