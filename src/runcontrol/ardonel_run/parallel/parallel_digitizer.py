"""Digitizing with worker processes, forked from the run control once its
digitizer is born, so each holds a born copy of it.

Chunks of spills go to the worker with the fewest chunks in hand and come
back in input order; only a few chunks per worker are in flight, so memory
stays bounded however long the input is. Spill texts do not travel through
the pipes, which would cost the parent more than the digitizing costs a
worker: a worker reads its spills by offset from the input file (or from a
spool file the parent writes for spills from a stream), and writes a
chunk's output lines to a spool file that the parent appends to the output
on a thread of its own (OutputAppender, AtomicOutput.copy_from: through
rooms that the output's digest lends, hashed there on a thread of their own
while the next are written); the spool file serves again for a later chunk. A
compressed output is compressed by the workers: each chunk is one member of
it (compressed_members), and its spool file holds the member. So
every message on a pipe is small, and the parent never blocks on sending
while a worker waits for it.

Each worker has a pipe of its own, and nothing is shared between workers: an
interrupted run kills them without waiting on any lock, and a worker that
dies ends the run with an error instead of leaving it waiting. Only the
parent holds the parent's end of each pipe, so a worker finds its end when
the parent ends, however it ends (worker_lifetime)."""
from __future__ import absolute_import

import collections
import errno
import io
import multiprocessing
import os
import select
import signal
import time
import traceback

from ardonel_run.input.padded_lines import read_span
from ardonel_run.output.compressed_members import MEMBER_LINES, compressed_member
from ardonel_run.output.output_appender import OutputAppender
from ardonel_run.parallel.worker_lifetime import ParentWatch
from ardonel_run.run_errors import RunFailure
from ardonel_run.thread_locks import WAIT_SECONDS

CHUNK_SPILLS = 256
# Spill text per chunk: each chunk costs the parent a few system calls and
# messages, so the larger the better, up to CHUNK_BYTES; but a file read by
# offset gives each worker CHUNKS_PER_WORKER_AT_LEAST, so that the workers
# end close together, down to MIN_CHUNK_BYTES.
CHUNK_BYTES = 1 << 20
MIN_CHUNK_BYTES = 1 << 16
CHUNKS_PER_WORKER_AT_LEAST = 16
# Chunks a worker holds at most: one being digitized, the next waiting, so
# that it never waits on the parent between two.
CHUNKS_PER_WORKER = 2
# Chunks sent but not yet written, per worker: room for the workers to run
# ahead of a slow chunk that the output waits for.
CHUNKS_IN_FLIGHT_PER_WORKER = 4
STOP_SECONDS = 5.0


class _ChunkDigitizer(object):
    """A worker process's side: digitizes chunks into spool files, each
    chunk a member of a compressed output, compressed here."""

    def __init__(self, digitizer, input_path, spool, compression):
        self._spool = spool
        self._compression = compression
        self._input_path = input_path
        self._input = io.open(input_path, "rb") if input_path is not None else None
        self._digitizer = digitizer

    def digitize(self, task):
        """The spool path of the output lines of a chunk, their count and
        the chunk's SpillCounts. task is (source, [(index, offset, size)], slot), source
        the input file or a spool file of spills, which is removed once
        read, and slot the number of the spool file of the output."""
        source, spills, slot = task
        texts = self._spill_texts(source, spills)
        output, counts = self._digitizer.digitize_batch(
            [(index, text) for (index, _, _), text in zip(spills, texts)])
        lines = output.count(b"\n")
        if self._compression is not None:
            output = compressed_member(self._compression, output)
        path = os.path.join(self._spool, "out-%d.jsonl" % slot)
        try:
            _overwrite(path, output)
        except (IOError, OSError) as error:
            raise RunFailure("cannot write spool file %s: %s" % (path, error.strerror))
        return path, lines, counts

    def _spill_texts(self, source, spills):
        if source == self._input_path:
            return [read_span(self._input, offset, size) for _, offset, size in spills]
        try:
            with io.open(source, "rb") as spool_file:
                texts = [read_span(spool_file, offset, size) for _, offset, size in spills]
            os.remove(source)
        except (IOError, OSError) as error:
            raise RunFailure("cannot read spool file %s: %s" % (source, error.strerror))
        return texts


def _overwrite(path, data):
    """The file at path holding data. A spool file is written over in place,
    not removed and made anew: the pages the kernel holds for it serve
    again, and there is nothing to free."""
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT, 0o600)
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(descriptor, view):]
        os.ftruncate(descriptor, len(data))
    finally:
        os.close(descriptor)


class _ParentGone(Exception):
    """The worker's control pipe reached its end."""


def _serve(connection, parent_ends, watch, arguments):
    """A worker's life: a result or a failure for each task, until None."""
    for end in parent_ends:
        end.close()
    _let_go_of_standard_output()
    # The run control handles these; it ends the workers itself.
    for signal_number in (signal.SIGINT, signal.SIGHUP, signal.SIGQUIT):
        signal.signal(signal_number, signal.SIG_IGN)
    watch.start()
    try:
        _answer(connection, arguments)
    except _ParentGone:
        watch.pipe_ended()
    connection.close()


def _let_go_of_standard_output():
    """A worker never writes standard output; without the caller's, a reader
    of the run's output sees its end as soon as the parent has gone."""
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 1)
    os.close(null)


def _answer(connection, arguments):
    chunks = _ChunkDigitizer(*arguments)
    while True:
        task = _receive(connection)
        if task is None:
            return
        _send(connection, _digitized(chunks, task))


def _digitized(chunks, task):
    try:
        return "done", chunks.digitize(task)
    except RunFailure as error:
        return "io", str(error)
    except Exception:
        return "failed", traceback.format_exc()


def _receive(connection):
    while True:
        try:
            return connection.recv()
        except (EOFError, IOError, OSError) as error:
            if getattr(error, "errno", None) != errno.EINTR:
                raise _ParentGone()


def _send(connection, message):
    try:
        connection.send(message)
    except (IOError, OSError):
        raise _ParentGone()


def _fork_context():
    # Workers inherit the born digitizer; fork also exists under 2.7.
    if hasattr(multiprocessing, "get_context"):
        return multiprocessing.get_context("fork")
    return multiprocessing


class _Worker(object):
    """The parent's side of one worker process: the chunks it holds, and
    the answers it gave that the output has not yet taken, in order."""

    def __init__(self, context, others, watch, arguments):
        """others: the workers started before this one, whose parent's ends
        of their pipes this one closes."""
        self.connection, child = context.Pipe()
        parent_ends = [worker.connection for worker in others] + [self.connection]
        self.process = context.Process(target=_serve,
                                       args=(child, parent_ends, watch, arguments))
        self.process.daemon = True
        self.process.start()
        child.close()
        self.holding = 0
        self.answers = collections.deque()
        self.ended = False

    def send(self, task):
        try:
            self.connection.send(task)
        except (IOError, OSError):
            raise self.failure()
        self.holding += 1

    def receive(self):
        """Takes the answer that the pipe holds; at its end, the worker has
        ended, which the output finds when it needs its next answer."""
        try:
            self.answers.append(self.connection.recv())
            self.holding -= 1
        except (EOFError, IOError, OSError):
            self.ended = True

    def has_answer(self):
        return bool(self.answers) or self.ended

    def answer(self):
        """The oldest answer's value, or the failure it gave."""
        if not self.answers:
            raise self.failure()
        kind, value = self.answers.popleft()
        if kind == "io":
            raise RunFailure(value)
        if kind == "failed":
            raise RunFailure("a worker process failed:\n" + value)
        return value

    def failure(self):
        """The failure of a worker that has ended."""
        self.process.join(STOP_SECONDS)
        return RunFailure("a worker process ended unexpectedly (exit status %s)"
                          % self.process.exitcode)

    def ask_to_stop(self):
        try:
            self.connection.send(None)
        except (IOError, OSError):
            pass

    def stop(self, deadline):
        """Lets the worker finish until deadline; kills it if it does not."""
        self.process.join(max(0., deadline - time.time()))
        self.kill()

    def kill(self):
        if self.process.is_alive():
            os.kill(self.process.pid, signal.SIGKILL)
        self.process.join()
        self.connection.close()


def _readable(connections):
    """Those of connections that have something to read, after waiting at
    most the run's step, WAIT_SECONDS."""
    try:
        return select.select(connections, [], [], WAIT_SECONDS)[0]
    except (select.error, IOError, OSError) as error:
        if (getattr(error, "errno", None) or error.args[0]) != errno.EINTR:
            raise
        return []


def _chunk_bytes(input_path, jobs):
    """The spill text of a chunk, for the file at input_path (None: a
    stream)."""
    if input_path is None:
        return CHUNK_BYTES
    share = os.path.getsize(input_path) // (jobs * CHUNKS_PER_WORKER_AT_LEAST)
    return max(MIN_CHUNK_BYTES, min(CHUNK_BYTES, share))


class ParallelDigitizer(object):
    """jobs worker processes forked with the born SpillDigitizer digitizer.
    With input_path, the workers read the spills from that file. Spool files
    go to the folder spool; a worker that outlives the parent removes
    leftovers (a RunLeftovers). For an output of the Compression compression,
    each chunk is one member, compressed by its worker."""

    def __init__(self, digitizer, jobs, input_path, spool, leftovers, compression=None):
        self._input_path = input_path
        self._compression = compression
        self._spool = spool
        self._chunk_bytes = _chunk_bytes(input_path, jobs)
        self._copier = None
        context = _fork_context()
        watch = ParentWatch(leftovers)
        arguments = (digitizer, input_path, spool, compression)
        self._workers = []
        try:
            for _ in range(jobs):
                self._workers.append(_Worker(context, self._workers, watch, arguments))
        except BaseException:
            self.terminate()
            raise

    def digitize(self, source, output):
        """Digitizes the spills of the SpillSource source into the
        AtomicOutput output, in their order; yields the [SpillCounts] of each
        chunk once its output lines are on their way to the output, and ends
        once all of them are written."""
        spills = source.positions() if self._input_path is not None else iter(source)
        self._copier = OutputAppender(output)
        # The worker of each chunk sent whose output is not yet on its way.
        sent = collections.deque()
        for number, chunk in enumerate(self._chunks(spills)):
            while True:
                while sent and sent[0].has_answer():
                    yield self._written(sent.popleft())
                worker = self._taker(len(sent))
                if worker is not None:
                    break
                self._wait()
            # The spool file that this chunk takes is written over only once
            # the chunk that had it before is appended.
            self._copier.wait_appended(number - self._slots + 1)
            worker.send(chunk + (number % self._slots,))
            sent.append(worker)
        while sent:
            while not sent[0].has_answer():
                self._wait()
            yield self._written(sent.popleft())
        self._copier.finish()

    @property
    def _slots(self):
        """The chunks in flight at most, each with a spool file of its own."""
        return len(self._workers) * CHUNKS_IN_FLIGHT_PER_WORKER

    def _taker(self, in_flight):
        """The worker that takes the next chunk, None while none may."""
        if in_flight >= self._slots:
            return None
        live = [worker for worker in self._workers if not worker.ended]
        if not live:
            return None
        worker = min(live, key=lambda worker: worker.holding)
        return worker if worker.holding < CHUNKS_PER_WORKER else None

    def _wait(self):
        """Takes the answers that have come, waiting a little for one."""
        holding = [worker for worker in self._workers if worker.holding and not worker.ended]
        if not holding:
            # Every worker has ended: nothing will come.
            raise self._workers[0].failure()
        by_connection = dict((worker.connection, worker) for worker in holding)
        for connection in _readable(list(by_connection)):
            by_connection[connection].receive()

    def _chunks(self, spills):
        """Tasks of at most CHUNK_SPILLS spills or about the chunk size of
        text; for a compressed output, of the spills of one member each."""
        chunk, size = [], 0
        for spill in spills:
            chunk.append(spill)
            size += spill[2] if self._input_path is not None else len(spill[2])
            if self._chunk_ends(len(chunk), size):
                yield self._task(chunk)
                chunk, size = [], 0
        if chunk:
            yield self._task(chunk)

    def _chunk_ends(self, spills, size):
        if self._compression is not None:
            return spills == MEMBER_LINES
        return spills == CHUNK_SPILLS or size >= self._chunk_bytes

    def _task(self, chunk):
        if self._input_path is not None:
            return self._input_path, chunk
        path = os.path.join(self._spool, "in-%d.jsonl" % chunk[0][0])
        spills, offset = [], 0
        try:
            with io.open(path, "wb") as spool_file:
                for index, _, line in chunk:
                    spool_file.write(line)
                    spills.append((index, offset, len(line)))
                    offset += len(line)
        except (IOError, OSError) as error:
            raise RunFailure("cannot write spool file %s: %s" % (path, error.strerror))
        return path, spills

    def _written(self, worker):
        path, lines, counts = worker.answer()
        if self._compression is not None:
            self._copier.append_member(path, lines)
        else:
            self._copier.append_file(path, lines)
        return counts

    def close(self):
        """Lets the workers finish, all at once."""
        self._stop_copies()
        for worker in self._workers:
            worker.ask_to_stop()
        deadline = time.time() + STOP_SECONDS
        for worker in self._workers:
            worker.stop(deadline)

    def terminate(self):
        """Kills the workers, once nothing writes to the output any more."""
        self._stop_copies()
        for worker in self._workers:
            worker.kill()

    def _stop_copies(self):
        if self._copier is not None:
            self._copier.stop()
