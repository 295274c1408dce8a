"""Spill files compressed with gzip, bzip2 or xz, with the standard library
only, under Python 2.7 and 3 alike (xz where the interpreter has lzma, which
Python 2.7 has not). Input is recognised by its suffix or by its first
bytes, output by its suffix. Each is read or written as a stream, so pipes
and FIFOs work as files do; a file may hold several compressed streams one
after the other, as `cat a.gz b.gz` gives."""
from __future__ import absolute_import

import importlib
import io
import sys
import zlib

from ardonel_run.run_errors import RunFailure, UsageError

READ_BYTES = 1 << 16
BUFFER_BYTES = 1 << 20
MAGIC_BYTES = 6
GZIP_WINDOW = 16 + zlib.MAX_WBITS
# deflate at its usual level 6 compresses some 80 MB/s of digits on one core,
# slower than a worker makes them (some 90 MB/s); level 3 some 175 MB/s, for
# a file 17% larger. bzip2 and xz keep their usual levels: who asks for them
# asks for the smaller file.
GZIP_LEVEL = 3


class Compression(object):
    """One format: its name, suffix, first bytes, the module that reads
    and writes it, and how to make its decompressor and compressor of that
    module."""

    def __init__(self, name, suffix, magic, module_name, decompressor, compressor):
        self.name = name
        self.suffix = suffix
        self.magic = magic
        self._module_name = module_name
        self._decompressor = decompressor
        self._compressor = compressor

    def available(self):
        return standard_module(self._module_name) is not None

    def refusal(self, what):
        """Why this interpreter cannot handle what, or None."""
        if self.available():
            return None
        return ("%s is %s-compressed, and Python %d.%d has no lzma module to read or write it: "
                "run under Python 3 (./ardonel --python 3), or use gzip or bzip2"
                % (what, self.name, sys.version_info[0], sys.version_info[1]))

    def decompressor(self):
        return self._decompressor(standard_module(self._module_name))

    def compressor(self):
        return self._compressor(standard_module(self._module_name))


def standard_module(name):
    """The compression module of the standard library named name, loaded
    when a file first needs it: a run of plain files loads none but zlib.
    None where the interpreter has none (lzma under Python 2.7)."""
    try:
        return importlib.import_module(name)
    except ImportError:
        return None


FORMATS = [
    # gzip members written with a zero time stamp: the same run, the same bytes.
    Compression("gzip", ".gz", b"\x1f\x8b", "zlib", lambda zlib: zlib.decompressobj(GZIP_WINDOW),
                lambda zlib: zlib.compressobj(GZIP_LEVEL, zlib.DEFLATED, GZIP_WINDOW)),
    Compression("bzip2", ".bz2", b"BZh", "bz2", lambda bz2: bz2.BZ2Decompressor(),
                lambda bz2: bz2.BZ2Compressor(9)),
    Compression("xz", ".xz", b"\xfd7zXZ\x00", "lzma", lambda lzma: lzma.LZMADecompressor(),
                lambda lzma: lzma.LZMACompressor(format=lzma.FORMAT_XZ)),
]


def by_suffix(path):
    """The format that the name path says, or None."""
    if path is None:
        return None
    for compression in FORMATS:
        if path.endswith(compression.suffix):
            return compression
    return None


def by_magic(head):
    for compression in FORMATS:
        if head.startswith(compression.magic):
            return compression
    return None


def output_compression(path, what):
    """The compression of an output named path (None: none); UsageError when
    this interpreter cannot write it."""
    compression = by_suffix(path)
    if compression is not None and compression.refusal(what):
        raise UsageError(compression.refusal(what))
    return compression


def _stream_ended(decompressor):
    """Whether the decompressor has met the end of its stream. Python 2.7's
    decompressors do not say: past the end, gzip's takes further bytes as
    unused data and bzip2's refuses them."""
    if hasattr(decompressor, "eof"):
        return decompressor.eof
    if hasattr(decompressor, "copy"):
        probe = decompressor.copy()
        try:
            probe.decompress(b"\x00")
        except zlib.error:  # Inside a stream cut in its trailer.
            return False
        return probe.unused_data == b"\x00"
    try:
        decompressor.decompress(b"\x00")
    except EOFError:
        return True
    return False


class _Decompressing(io.RawIOBase):
    """The decompressed bytes of the binary stream source, head being bytes
    already read from it."""

    def __init__(self, source, compression, name, head=b""):
        io.RawIOBase.__init__(self)
        self._source = source
        self._compression = compression
        self._name = name
        self._input = head
        self._output = b""
        self._decompressor = compression.decompressor()
        self._fed = False

    def readable(self):
        return True

    def readinto(self, buffer):
        while not self._output:
            if not self._decompress_more():
                return 0
        count = min(len(buffer), len(self._output))
        buffer[:count] = self._output[:count]
        self._output = self._output[count:]
        return count

    def _decompress_more(self):
        data, self._input = self._input or self._source.read(READ_BYTES), b""
        if not data:
            if self._fed and not _stream_ended(self._decompressor):
                raise RunFailure("%s ends inside its %s stream: the file is cut short"
                                 % (self._name, self._compression.name))
            return False
        try:
            self._output = self._decompressor.decompress(data)
            rest = self._decompressor.unused_data
        except EOFError:  # Data after the end of a stream, which refuses it.
            self._output, rest = b"", data
        except (IOError, OSError, ValueError, zlib.error) + _lzma_errors() as error:
            raise RunFailure("%s is not %s data as it claims: %s"
                             % (self._name, self._compression.name, error))
        self._fed = not rest
        if rest:  # The next stream of the file.
            self._decompressor = self._compression.decompressor()
            self._input = rest
        return True


def _lzma_errors():
    lzma = standard_module("lzma")
    return (lzma.LZMAError,) if lzma else ()


class _Rejoined(io.RawIOBase):
    """The bytes head, already read from the buffered stream source, then
    the rest of source."""

    def __init__(self, head, source):
        io.RawIOBase.__init__(self)
        self._head = head
        self._source = source

    def readable(self):
        return True

    def readinto(self, buffer):
        data, self._head = self._head or self._source.read1(len(buffer)), b""
        buffer[:len(data)] = data
        return len(data)


class _Source(object):
    """read() of a buffered stream by what it has (read1): a pipe's bytes are
    taken as they come."""

    def __init__(self, stream):
        self._stream = stream

    def read(self, size):
        return self._stream.read1(size)


def binary_file(source, digest=None):
    """A buffered binary stream of the file at source (a path or a
    descriptor, which stays open), whose bytes go through the InputDigest
    digest when one is given."""
    if digest is None:
        return io.open(source, "rb", closefd=not isinstance(source, int))
    raw = io.FileIO(source, "rb", closefd=not isinstance(source, int))
    return io.BufferedReader(digest.reading(raw), BUFFER_BYTES)


def open_spill_file(path, what, digest=None):
    """A binary stream of the lines of the regular file at path, decompressed
    when its suffix or first bytes say it is compressed, with its
    Compression (or None); UsageError when this interpreter cannot read it.
    digest: an InputDigest that the file's own bytes go through."""
    stream = binary_file(path, digest)
    head = stream.read(MAGIC_BYTES)
    compression = by_suffix(path) or by_magic(head)
    stream.seek(0)
    if compression is None:
        return stream, None
    name = "%s %s" % (what, path)
    if compression.refusal(name):
        stream.close()
        raise UsageError(compression.refusal(name))
    if not head:
        # Even a compressed file of no spills holds a stream: an empty one
        # is a file cut short before its first byte, not an empty input.
        stream.close()
        raise UsageError("%s is empty, not %s data: a %s file of no spills still holds a "
                         "stream" % (name, compression.name, compression.name))
    return io.BufferedReader(_Decompressing(stream, compression, name), BUFFER_BYTES), compression


class StreamSpills(object):
    """The lines of a stream that is not a regular file (standard input, a
    FIFO), decompressed when its first bytes say so. Nothing is read before
    the first line is asked for, so that a run takes its outputs first."""

    def __init__(self, stream, name):
        # Under 2.7 standard input is a file object that cannot give what it
        # has without waiting for more.
        if not hasattr(stream, "read1"):
            stream = io.open(stream.fileno(), "rb", closefd=False)
        self._stream = stream
        self._name = name

    def __iter__(self):
        head = self._stream.read(MAGIC_BYTES)
        compression = by_magic(head)
        if compression is None:
            return iter(io.BufferedReader(_Rejoined(head, self._stream), BUFFER_BYTES))
        if compression.refusal(self._name):
            raise UsageError(compression.refusal(self._name))
        return iter(io.BufferedReader(_Decompressing(_Source(self._stream), compression,
                                                     self._name, head), BUFFER_BYTES))
