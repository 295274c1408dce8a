"""Digitizing with worker processes, each holding its own born digitizer.

Chunks of spills go to the workers in turn and come back in input order; only
a few chunks per worker are in flight, so memory stays bounded however long
the input is. Spill texts do not travel through the pipes, which would cost
the parent more than the digitizing costs a worker: a worker reads its spills
by offset from the input file (or from a spool file the parent writes for
spills from a stream), and writes a chunk's output lines to a spool file that
the parent copies to the output and removes. So every message on a pipe is
small, and the parent never blocks on sending while a worker waits for it.

Each worker has a pipe of its own, and nothing is shared between workers: an
interrupted run kills them without waiting on any lock, and a worker that
dies ends the run with an error instead of leaving it waiting."""
from __future__ import absolute_import

import collections
import io
import multiprocessing
import os
import shutil
import signal
import tempfile
import traceback

from ardonel_run.run_errors import RunFailure, UsageError
from ardonel_run.spill_digitizer import SpillDigitizer

CHUNK_SPILLS = 16
CHUNK_BYTES = 1 << 19
CHUNKS_IN_FLIGHT_PER_WORKER = 3
WAIT_SECONDS = 0.2
STOP_SECONDS = 5.0


class _ChunkDigitizer(object):
    """A worker process's side: digitizes chunks into spool files."""

    def __init__(self, datacards_text, run_seed, input_path, spool):
        self._spool = spool
        self._input_path = input_path
        self._input = io.open(input_path, "rb") if input_path is not None else None
        self._digitizer = SpillDigitizer(datacards_text, run_seed)

    def digitize(self, task):
        """The spool path of the output lines of a chunk, and its
        SpillCounts. task is (source, [(index, offset, size)]), source the
        input file or a spool file of spills, which is removed once read."""
        source, spills = task
        texts = self._spill_texts(source, spills)
        output, counts = [], []
        for (index, _, _), text in zip(spills, texts):
            line, spill_counts = self._digitizer.digitize(index, text)
            output.append(line)
            counts.append(spill_counts)
        path = os.path.join(self._spool, "out-%d.jsonl" % spills[0][0])
        with io.open(path, "wb") as spool_file:
            spool_file.write(b"".join(output))
        return path, counts

    def _spill_texts(self, source, spills):
        if source == self._input_path:
            return [_read_at(self._input, offset, size) for _, offset, size in spills]
        with io.open(source, "rb") as spool_file:
            texts = [_read_at(spool_file, offset, size) for _, offset, size in spills]
        os.remove(source)
        return texts


def _read_at(stream, offset, size):
    stream.seek(offset)
    return stream.read(size)


def _serve(connection, datacards_text, run_seed, input_path, spool):
    """A worker's loop: a result or a failure for each task, until None."""
    # The run control handles an interrupt; it ends the workers itself.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    try:
        chunks = _ChunkDigitizer(datacards_text, run_seed, input_path, spool)
        failure = None
    except UsageError as error:
        chunks, failure = None, ("usage", str(error))
    for task in iter(connection.recv, None):
        if failure is not None:
            connection.send(failure)
            continue
        try:
            connection.send(("done", chunks.digitize(task)))
        except Exception:
            connection.send(("failed", traceback.format_exc()))
    connection.close()


def _fork_context():
    # Workers inherit the loaded extension; fork also exists under 2.7.
    if hasattr(multiprocessing, "get_context"):
        return multiprocessing.get_context("fork")
    return multiprocessing


class _Worker(object):
    """The parent's side of one worker process."""

    def __init__(self, context, arguments):
        self.connection, child = context.Pipe()
        self.process = context.Process(target=_serve, args=(child,) + arguments)
        self.process.daemon = True
        self.process.start()
        child.close()

    def send(self, task):
        try:
            self.connection.send(task)
        except (IOError, OSError):
            raise self._ended()

    def result(self):
        try:
            # Waiting in short steps keeps an interrupt deliverable under 2.7.
            while not self.connection.poll(WAIT_SECONDS):
                if not self.process.is_alive():
                    break
            kind, value = self.connection.recv()
        except (EOFError, IOError, OSError):
            raise self._ended()
        if kind == "usage":
            raise UsageError(value)
        if kind == "failed":
            raise RunFailure("a worker process failed:\n" + value)
        return value

    def _ended(self):
        self.process.join(STOP_SECONDS)
        return RunFailure("a worker process ended unexpectedly (exit status %s)"
                          % self.process.exitcode)

    def stop(self):
        """Lets the worker finish; kills it if it does not."""
        try:
            self.connection.send(None)
            self.process.join(STOP_SECONDS)
        except (IOError, OSError):
            pass
        self.kill()

    def kill(self):
        if self.process.is_alive():
            os.kill(self.process.pid, signal.SIGKILL)
        self.process.join()
        self.connection.close()


class ParallelDigitizer(object):
    """jobs worker processes digitizing with the same datacards and run seed.
    With input_path, the workers read the spills from that file."""

    def __init__(self, datacards_text, run_seed, jobs, input_path=None):
        self._input_path = input_path
        self._spool = tempfile.mkdtemp(prefix="ardonel-spool-")
        context = _fork_context()
        arguments = (datacards_text, run_seed, input_path, self._spool)
        self._workers = []
        try:
            for _ in range(jobs):
                self._workers.append(_Worker(context, arguments))
        except BaseException:
            self.terminate()
            raise

    def digitize(self, spills):
        """(output text, [SpillCounts]) of each chunk of the (index, offset,
        line) of spills, in their order."""
        pending = collections.deque()
        in_flight = len(self._workers) * CHUNKS_IN_FLIGHT_PER_WORKER
        for number, chunk in enumerate(self._chunks(spills)):
            worker = self._workers[number % len(self._workers)]
            worker.send(chunk)
            pending.append(worker)
            if len(pending) >= in_flight:
                yield self._output(pending.popleft())
        while pending:
            yield self._output(pending.popleft())

    def _chunks(self, spills):
        """Tasks of at most CHUNK_SPILLS spills or about CHUNK_BYTES of text."""
        chunk, size = [], 0
        for spill in spills:
            chunk.append(spill)
            size += len(spill[2])
            if len(chunk) == CHUNK_SPILLS or size >= CHUNK_BYTES:
                yield self._task(chunk)
                chunk, size = [], 0
        if chunk:
            yield self._task(chunk)

    def _task(self, chunk):
        if self._input_path is not None:
            return self._input_path, [(index, offset, len(line)) for index, offset, line in chunk]
        path = os.path.join(self._spool, "in-%d.jsonl" % chunk[0][0])
        spills, offset = [], 0
        with io.open(path, "wb") as spool_file:
            for index, _, line in chunk:
                spool_file.write(line)
                spills.append((index, offset, len(line)))
                offset += len(line)
        return path, spills

    @staticmethod
    def _output(worker):
        path, counts = worker.result()
        with io.open(path, "rb") as spool_file:
            text = spool_file.read()
        os.remove(path)
        return text, counts

    def close(self):
        for worker in self._workers:
            worker.stop()
        shutil.rmtree(self._spool, ignore_errors=True)

    def terminate(self):
        for worker in self._workers:
            worker.kill()
        shutil.rmtree(self._spool, ignore_errors=True)
