"""Output files that appear only when they are complete, each written by one
run at a time.

An output is written to a hidden file beside it, .NAME.part, and renamed to
NAME when the run is done. The hidden file has a fixed name and is locked
(flock) while a run writes it: a second run on the same output finds the
lock taken and refuses, and the kernel drops the lock when its holder ends
however it ends, so the .part file of a killed run is simply taken over by
the next. The worker processes of a run share the lock: it stays taken
until the last of them has ended.

Every byte of a regular output goes through write(), copy_from() or
copy_range(), which count its lines and hash the bytes as written
(compressed or not), for the run's manifest, and start writing them to disk
at once, so that the sync before the rename has little left to wait for.
copy_from() reads a file into rooms that the digest lends, written out and
hashed from there; bytes that copy_range() copies inside the kernel are read
back from the output to be hashed, on the digest's thread."""
from __future__ import absolute_import

import errno
import fcntl
import io
import os
import stat

from ardonel_run.compat import binary_stdout
from ardonel_run.input.background_digest import BackgroundDigest
from ardonel_run.input.compressed_files import output_compression
from ardonel_run.output.stream_paths import own_descriptor, stream_path
from ardonel_run.output.write_back import start_write_back
from ardonel_run.run_errors import RunFailure, UsageError
from ardonel_run.standard_streams import is_closed

BUFFER_BYTES = 1 << 20
# The bytes copied inside the kernel that are read back to be hashed at once.
READ_BACK_BYTES = 8 << 20
# Line breaks looked for one by one (at the speed of memchr), before the
# rest of a block is counted as a whole: spill lines are long, so a block
# holds few, and counting them one by one skips most bytes.
BREAKS_FOUND_ONE_BY_ONE = 64


def part_path(path):
    """The hidden file beside path that a run writes before renaming it."""
    folder, name = os.path.split(os.path.abspath(path))
    return os.path.join(folder, "." + name + ".part")


def same_file(descriptor, path):
    """Whether path itself names the open file descriptor: a link at path
    to that file does not."""
    try:
        opened, named = os.fstat(descriptor), os.lstat(path)
    except OSError:
        return False
    return (opened.st_dev, opened.st_ino) == (named.st_dev, named.st_ino)


def taken_over(path, name):
    """The descriptor of the file at path, created if absent, opened for
    reading and writing without following a link: a file that another user
    planted (a link, a file not the user's own, a second name of one) is
    refused, naming it, before a byte of it changes. name is the output's,
    for the messages."""
    flags = os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | getattr(os, "O_NOCTTY", 0)
    try:
        descriptor = os.open(path, flags, 0o666)
    except OSError as error:
        # Refused by the kernel (a link, another user's file): named as
        # such where that is why.
        try:
            refusal = _refusal(os.lstat(path))
        except OSError:
            refusal = None
        if refusal is None:
            raise UsageError("cannot write %s: %s" % (name, error.strerror))
        raise UsageError("cannot write %s: %s %s" % (name, path, refusal))
    refusal = _refusal(os.fstat(descriptor))
    if refusal is not None:
        os.close(descriptor)
        raise UsageError("cannot write %s: %s %s" % (name, path, refusal))
    return descriptor


def _refusal(found):
    """Why the file of stat result found is not one to take over, or None."""
    if stat.S_ISLNK(found.st_mode):
        return "is a symbolic link"
    if not stat.S_ISREG(found.st_mode) or found.st_uid != os.geteuid():
        return "is not a regular file owned by you"
    if found.st_nlink != 1:
        return "is also the name of another file (a hard link)"
    return None


def opened_in_place(path, name):
    """The descriptor to write the stream, device or pipe at path on, as it
    is: the run's own stream itself, with the access it was opened with."""
    stream = stream_path(path)
    descriptor = own_descriptor(stream) if stream is not None else None
    try:
        if descriptor is None:
            return os.open(path, os.O_WRONLY | getattr(os, "O_NOCTTY", 0))
        # O_RDONLY is no bit of its own: a descriptor without O_WRONLY and
        # O_RDWR is open for reading only.
        if not fcntl.fcntl(descriptor, fcntl.F_GETFL) & (os.O_WRONLY | os.O_RDWR):
            raise UsageError("cannot write %s: it is open for reading only" % name)
        return os.dup(descriptor)
    except OSError as error:
        if error.errno == errno.EBADF:
            raise RunFailure("cannot write %s: it is closed" % name)
        raise UsageError("cannot write %s: %s" % (name, error.strerror))


class AtomicOutput(object):
    """One output of a run: a regular file written as its .part file and
    renamed when complete; standard output without a path or with "-"; a
    device or a pipe (/dev/null, a FIFO) written in place. As a context
    manager it takes its .part file on entry and commits it at a normal end;
    on an exception (an interrupt too) the .part file is removed, so a file
    at path is always a complete one."""

    def __init__(self, path, role="output"):
        self.path = None if path in (None, "-") else path
        self.name = "%s %s" % (role, path) if self.path else "standard output"
        # Compressed by its suffix: digits.jsonl.gz, .bz2, .xz.
        self.compression = output_compression(self.path, self.name)
        self._compressor = None
        self.temporary = None
        self.descriptor = None
        self._stream = None
        self._pending = []
        self._pending_bytes = 0
        self._committed = False
        # The lines written (before compression), and the size and SHA-256
        # of the bytes that reach a regular file.
        self._lines = 0
        self.size = 0
        self._hash = None
        self._kernel_copy = None
        # Where the bytes that copy_range appended and no digest took yet
        # begin; None when there are none.
        self._copied_from = None

    def __enter__(self):
        return self.open()

    def __exit__(self, exception_type, exception, traceback):
        if exception_type is None:
            commit_together([self])
        else:
            self.abort()
        return False

    def open(self):
        """Takes the output before the run: its .part file, locked and
        emptied. Raises UsageError naming the output when it cannot be
        written, and RunFailure on a closed standard output."""
        if self.path is None:
            if is_closed(1):
                raise RunFailure("cannot write standard output: it is closed")
            self._stream = binary_stdout()
        elif os.path.isdir(self.path):
            raise UsageError("%s is a directory" % self.name)
        elif written_in_place(self.path):
            self.descriptor = opened_in_place(self.path, self.name)
        else:
            self.temporary = part_path(self.path)
            self.descriptor = locked_part(self.temporary, self.name)
            self._hash = BackgroundDigest(line_breaks)
        if self.compression is not None:
            from ardonel_run.output.compressed_members import MemberCompressor
            self._compressor = MemberCompressor(self.compression)
        return self

    @property
    def lines(self):
        """The lines written; final once the output is finished and its
        digest taken."""
        if self._hash is None:
            return self._lines
        self._digest()
        return self._lines + self._hash.line_breaks_read_back

    def write(self, data):
        self._lines += line_breaks(data)
        if self._compressor is not None:
            data = self._compressor.compress(data)
        if self._stream is not None:
            self._write_stream(data)
            return
        # Small blocks are gathered into writes of about BUFFER_BYTES; a large
        # one is written as it is, never copied into a buffer.
        if self._pending_bytes + len(data) > BUFFER_BYTES:
            self._flush()
        if len(data) >= BUFFER_BYTES:
            self._write_out(memoryview(data))
            return
        self._pending.append(data)
        self._pending_bytes += len(data)

    def copy_from(self, path, lines=None):
        """Appends the whole file at path (a spool file of output lines), as
        write(its bytes) would; lines, when given, is the count of its line
        breaks. Into a regular uncompressed output it goes through the
        rooms that the digest lends, the digest's thread hashing each while
        the next is read and written, else in large blocks."""
        with opened_source(path) as source:
            self._flush()
            self._read_back()
            if self._hash is None or self._compressor is not None:
                self._copy_blocks(source, path)
                return
            if lines is not None:
                self._lines += lines
            while self._copied_room(source, path, lines is None):
                pass

    def _copied_room(self, source, path, counting):
        """Whether a room of the digest's took bytes of source and wrote
        them out: false at its end. A room is read into only once its bytes
        before are hashed, and given back only once they are written."""
        room = self._hash.lent_room()
        size = 0
        try:
            size = read_into(source, room, path)
            if counting:
                self._lines += line_breaks(room, size)
            self._written(memoryview(room)[:size])
        finally:
            self._hash.update_room(room, size)
        return size > 0

    def _copy_blocks(self, source, path):
        for block in source_blocks(source, path):
            if self._compressor is not None or self._stream is not None:
                self.write(block)
            else:
                self._lines += line_breaks(block)
                self._write_out(memoryview(block))

    def copy_member(self, path, lines):
        """Appends the file at path, a member of the compressed output
        compressed elsewhere (compressed_member) from lines lines, which
        follows the whole members written before it."""
        self._compressor.take_member(lines)
        self._lines += lines
        with opened_source(path) as source:
            self._flush()
            for block in source_blocks(source, path):
                self._write_out(memoryview(block))

    def copies_ranges_in_kernel(self):
        """Whether copy_range may be tried: a regular uncompressed file."""
        return self._hash is not None and self._compressor is None

    def copy_range(self, source, offset, size):
        """Appends the size bytes at offset of the file open at descriptor
        source inside the kernel, as write(those bytes) would; false, with
        nothing appended, where the kernel cannot copy between the two. The
        bytes are read back from the output to be counted and hashed, in
        large ranges."""
        self._flush()
        try:
            copied = self._kernel().append_range(source, offset, size, self.descriptor)
        except OSError as error:
            raise RunFailure("cannot write %s: %s" % (self.name, error.strerror))
        if not copied:
            return False
        if self._copied_from is None:
            self._copied_from = self.size
        self.size += size
        if self.size - self._copied_from >= READ_BACK_BYTES:
            self._read_back()
        return True

    def _kernel(self):
        """The kernel's ways to copy into this output, made for its first
        copy: a run of one job copies nothing."""
        if self._kernel_copy is None:
            from ardonel_run.output.kernel_copy import KernelCopy
            self._kernel_copy = KernelCopy()
        return self._kernel_copy

    def _read_back(self):
        """Hashes what copy_range appended since the last read back, before
        any byte written after it."""
        start, self._copied_from = self._copied_from, None
        if start is not None:
            start_write_back(self.descriptor, start, self.size - start)
            self._hash.update_from_file(self.descriptor, start, self.size - start)

    def finish(self):
        """Writes out everything written, the compressor's end too: lines,
        size and sha256 are final."""
        if self._compressor is not None:
            compressor, self._compressor = self._compressor, None
            self._pending.append(compressor.flush())
        if self._stream is not None:
            self._write_stream(None)
            return
        self._flush()
        self._read_back()

    @property
    def sha256(self):
        """The SHA-256 of a regular file's bytes as written."""
        return self._digest() if self._hash is not None else None

    def _digest(self):
        self._read_back()
        try:
            return self._hash.hexdigest()
        except (IOError, OSError) as error:
            raise RunFailure("cannot read %s back: %s" % (self.name, error.strerror))

    def prepare(self):
        """Writes out and syncs everything written, its digest taken, ready to
        be renamed."""
        self.finish()
        if self.temporary is None:
            return
        self._digest()
        synced_part(self.descriptor, self.name)

    def commit(self):
        """Renames the .part file to the output's path; only the file this
        run wrote, never a link put at the .part file's path meanwhile."""
        if self.temporary is None:
            return
        renamed_part(self.descriptor, self.temporary, self.path, self.name)
        temporary, self.temporary = self.temporary, None
        refuse_replaced_rename(self.descriptor, temporary, self.path, self.name)
        self._committed = True

    def withdraw(self):
        """Removes the committed file, when an output committed with it
        fails."""
        if self._committed:
            removed_quietly(self.path)

    def abort(self):
        """Removes the .part file and closes; never raises, so that the
        removal happens whatever failed before it (a full disk too)."""
        self._pending = []
        if self.temporary is not None:
            removed_quietly(self.temporary)
            self.temporary = None
        self.close()

    def close(self):
        if self.descriptor is not None:
            descriptor, self.descriptor = self.descriptor, None
            closed_quietly(descriptor)

    def _flush(self):
        if not self._pending:
            return
        data = b"".join(self._pending)
        self._pending, self._pending_bytes = [], 0
        self._write_out(memoryview(data))

    def _write_out(self, data):
        """Writes the memoryview data to the descriptor, hashing it; the
        bytes it views must not change."""
        self._read_back()
        if self._hash is not None:
            self._hash.update(data)
        self._written(data)

    def _written(self, data):
        """Writes the memoryview data to the descriptor, unhashed."""
        offset, self.size = self.size, self.size + len(data)
        try:
            while len(data):
                data = data[os.write(self.descriptor, data):]
        except OSError as error:
            raise RunFailure("cannot write %s: %s" % (self.name, error.strerror))
        if self.temporary is not None:
            start_write_back(self.descriptor, offset, self.size - offset)

    def _write_stream(self, data):
        try:
            if data is None:
                self._stream.flush()
            else:
                self._stream.write(data)
                self.size += len(data)
        except (IOError, OSError) as error:
            if error.errno == errno.EPIPE:
                raise  # The reader went away, as `| head` does: a quiet end.
            raise RunFailure("cannot write standard output: %s" % error.strerror)


def locked_part(temporary, name):
    """The descriptor of the .part file temporary of the output name,
    locked, after checking that the file locked is still the one at its path
    (the run that held it may have renamed or removed it meanwhile); then
    emptied."""
    while True:
        # Readable too: what is copied into it inside the kernel is read
        # back to be hashed.
        descriptor = taken_over(temporary, name)
        try:
            fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except (IOError, OSError) as error:
            os.close(descriptor)
            if error.errno in (errno.EAGAIN, errno.EWOULDBLOCK, errno.EACCES):
                raise UsageError("another run is writing %s" % name)
            raise UsageError("cannot lock %s: %s" % (name, error.strerror))
        if same_file(descriptor, temporary):
            os.ftruncate(descriptor, 0)
            return descriptor
        os.close(descriptor)


def synced_part(descriptor, name):
    """Syncs the .part file of the output name, given a new file's usual
    mode (also when it was taken over), ready to be renamed."""
    try:
        os.fsync(descriptor)
        os.fchmod(descriptor, 0o666 & ~_umask())
    except OSError as error:
        raise RunFailure("cannot write %s: %s" % (name, error.strerror))


def renamed_part(descriptor, temporary, path, name):
    """Renames the .part file temporary to path: only the file the run wrote
    through descriptor, never a link put at the .part file's path meanwhile;
    a refusal before the rename leaves the .part file where it was."""
    if not same_file(descriptor, temporary):
        raise _replaced(name, temporary)
    try:
        os.rename(temporary, path)
    except OSError as error:
        raise RunFailure("cannot write %s: %s" % (name, error.strerror))


def refuse_replaced_rename(descriptor, temporary, path, name):
    """Removes path and raises when what renamed_part renamed is not the file
    of descriptor: the .part file was replaced between the look and the
    rename."""
    if not same_file(descriptor, path):
        removed_quietly(path)
        raise _replaced(name, temporary)


def _replaced(name, temporary):
    return RunFailure("cannot write %s: %s was replaced while the run wrote it"
                      % (name, temporary))


def closed_quietly(descriptor):
    try:
        os.close(descriptor)
    except OSError:
        pass


def commit_together(outputs):
    """Commits every output or none: each is written out and synced before
    the first is renamed; if one cannot be, those renamed are removed
    again and the rest aborted."""
    committed = []
    try:
        for output in outputs:
            output.prepare()
        for output in outputs:
            output.commit()
            committed.append(output)
    except BaseException:
        for output in committed:
            output.withdraw()
        for output in outputs:
            output.abort()
        raise
    for output in outputs:
        output.close()


class OutputSet(object):
    """The outputs of a run, taken together before the work (so a run that
    cannot write one of them stops before it starts) and committed together
    after it; removed, all of them, if the block ends without commit."""

    def __init__(self, outputs):
        self.outputs = outputs
        self._committed = False

    def __enter__(self):
        taken = []
        try:
            for output in self.outputs:
                taken.append(output.open())
        except BaseException:
            for output in taken:
                output.abort()
            raise
        return self

    def __exit__(self, exception_type, exception, traceback):
        if not self._committed:
            for output in self.outputs:
                output.abort()
        return False

    def commit(self):
        commit_together(self.outputs)
        self._committed = True

    def parts(self):
        """(path, descriptor) of each .part file being written."""
        return [(output.temporary, output.descriptor) for output in self.outputs
                if output.temporary is not None]


def line_breaks(data, end=None):
    """The count of b"\\n" in the bytes data, or in its first end bytes."""
    end = len(data) if end is None else end
    found, position = 0, data.find(b"\n", 0, end)
    while position >= 0:
        found += 1
        if found == BREAKS_FOUND_ONE_BY_ONE:
            return found + data.count(b"\n", position + 1, end)
        position = data.find(b"\n", position + 1, end)
    return found


def opened_source(path):
    """The file at path opened to be copied into an output, unbuffered."""
    try:
        return io.open(path, "rb", buffering=0)
    except (IOError, OSError) as error:
        raise RunFailure("cannot read %s: %s" % (path, error.strerror))


def read_into(source, room, path):
    """The count of bytes of the open file source, at path, read into the
    bytearray room: as many as it holds, but at the file's end."""
    view = memoryview(room)
    filled = 0
    try:
        while filled < len(room):
            count = source.readinto(view[filled:])
            if not count:
                break
            filled += count
    except (IOError, OSError) as error:
        raise RunFailure("cannot read %s: %s" % (path, error.strerror))
    return filled


def source_blocks(source, path):
    """The bytes of the open file source, at path, in large blocks."""
    while True:
        try:
            block = source.read(BUFFER_BYTES)
        except (IOError, OSError) as error:
            raise RunFailure("cannot read %s: %s" % (path, error.strerror))
        if not block:
            return
        yield block


def written_in_place(path):
    """Whether path names a stream of the run (/dev/stdout, a link to
    /proc/self/fd/1) or an existing file that is not a regular one, a
    device or a pipe: renaming over /dev/null would replace the device."""
    if stream_path(path) is not None:
        return True
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return False
    return not stat.S_ISREG(mode)


def removed_quietly(path):
    try:
        os.remove(path)
    except OSError:
        pass


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask
