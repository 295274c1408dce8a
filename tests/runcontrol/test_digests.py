"""The digests behind the manifest: the input's, taken as the run reads it
(a look at the first bytes and a seek back, a range that stops early, a
stream read in part), and the output's, counted as AtomicOutput writes it,
on its own thread for large outputs."""
from __future__ import absolute_import

import errno
import gzip
import hashlib
import io
import os
import subprocess
import sys
import time
import unittest

from ardonel_run.input import background_digest
from ardonel_run.output import atomic_output
from ardonel_run.input.background_digest import (INLINE_BYTES, SMALL_BYTES, BackgroundDigest,
                                                 builtin_sha256, sha256_hexdigest)
from ardonel_run.input.compressed_files import BUFFER_BYTES, binary_file
from ardonel_run.input.input_digest import InputDigest
from ardonel_run.input.part_digest import PartDigest, file_and_part_digests
from ardonel_run.input.spill_source import SpillRange, SpillSource, open_input
from ardonel_run.output.atomic_output import BREAKS_FOUND_ONE_BY_ONE, AtomicOutput, line_breaks
from ardonel_run.run_errors import RunFailure, UsageError
from runcontrol_support import RunFolderTest

LINES = [(b"%d" % index) * (1 + index % 50) + b"\n" for index in range(30000)]
TEXT = b"".join(LINES)
# The calls that copy inside the kernel, in the order they are tried.
KERNEL_COPIES = [call for call in ("copy_file_range", "sendfile") if hasattr(os, call)]


def sha256(data):
    return hashlib.sha256(data).hexdigest()


class BackgroundDigestTest(unittest.TestCase):

    def test_blocks_past_the_inline_part_are_hashed_in_order(self):
        block = bytes(bytearray(range(256))) * 4096
        blocks = [block[:size] for size in (1, 4095, len(block), 7)] * 10
        blocks += [block] * (INLINE_BYTES // len(block) + 3)
        digest = BackgroundDigest()
        for data in blocks:
            digest.update(data)
        self.assertEqual(digest.hexdigest(), sha256(b"".join(blocks)))
        self.assertEqual(BackgroundDigest().hexdigest(), sha256(b""))


# Takes small digests in this interpreter, then names whether hashlib's
# OpenSSL is loaded.
SMALL_DIGESTS = """\
import sys
from ardonel_run.input.background_digest import BackgroundDigest, sha256_hexdigest
digest = BackgroundDigest()
digest.update(b"spill" * 1000)
digest.hexdigest()
sha256_hexdigest(b"geometry")
sys.stdout.write(str("_hashlib" in sys.modules))
"""


class SmallDigestTest(RunFolderTest):
    """The interpreter's own SHA-256 takes the first bytes, hashlib's the
    rest of them once they are more."""

    def test_either_side_of_the_small_part_as_hashlib_gives(self):
        pattern = bytes(bytearray(range(251))) * (3 * SMALL_BYTES // 251 + 1)
        for size in (0, 1, SMALL_BYTES - 1, SMALL_BYTES, SMALL_BYTES + 1, 3 * SMALL_BYTES):
            data = pattern[:size]
            self.assertEqual(sha256_hexdigest(data), sha256(data), size)
            for step in (1000, SMALL_BYTES // 2 + 1):
                ranges = [(start, data[start:start + step]) for start in range(0, size, step)]
                digest = BackgroundDigest()
                for _, block in ranges:
                    digest.update(block)
                self.assertEqual(digest.hexdigest(), sha256(data), (size, step))
                if hasattr(os, "pread"):
                    self.assertEqual(self.read_back(data, ranges), sha256(data), (size, step))

    def read_back(self, data, ranges):
        """The digest of data written to a file, its ranges read back."""
        path = self.path("data")
        with open(path, "wb") as stream:
            stream.write(data)
        descriptor = os.open(path, os.O_RDONLY)
        try:
            digest = BackgroundDigest()
            for start, block in ranges:
                digest.update_from_file(descriptor, start, len(block))
            return digest.hexdigest()
        finally:
            os.close(descriptor)

    @unittest.skipIf(builtin_sha256() is None, "this interpreter has no SHA-256 of its own")
    def test_small_digests_load_no_openssl(self):
        self.assertEqual(subprocess.check_output([sys.executable, "-c", SMALL_DIGESTS]), b"False")


class InputDigestTest(RunFolderTest):
    """Past its first 64 KiB here, an input is hashed on the digest's
    thread, a regular file's bytes read back from it."""

    def setUp(self):
        RunFolderTest.setUp(self)
        self.addCleanup(setattr, background_digest, "INLINE_BYTES",
                        background_digest.INLINE_BYTES)
        background_digest.INLINE_BYTES = 1 << 16

    def write(self, name, data):
        with open(self.path(name), "wb") as stream:
            stream.write(data)
        return self.path(name)

    def read_range(self, path, spill_range):
        """The indices a SpillSource gives of the file at path, and the
        input's record once the digest is finished."""
        digest = InputDigest(path)
        stream, _ = open_input(path, digest=digest)
        source = SpillSource(stream, spill_range=spill_range)
        indices = [index for index, _, _ in source]
        digest.finish(read_to_end=not source.stopped_before_end)
        return indices, digest.as_dict()

    def test_a_file_is_hashed_whole_however_far_the_run_reads(self):
        plain = self.write("spills.jsonl", TEXT)
        compressed = self.path("spills.jsonl.gz")
        with gzip.open(compressed, "wb") as stream:
            stream.write(TEXT)
        for path in (plain, compressed):
            with open(path, "rb") as stream:
                on_disk = stream.read()
            for spill_range in (SpillRange(), SpillRange(5, 3), SpillRange(0, 2900, (1, 3))):
                indices, record = self.read_range(path, spill_range)
                self.assertTrue(indices)
                self.assertEqual(record, {"path": path, "size": len(on_disk),
                                          "sha256": sha256(on_disk), "whole": True})

    def test_a_stream_is_hashed_as_far_as_it_was_read(self):
        reading, writing = os.pipe()
        with io.open(writing, "wb") as stream:
            stream.write(TEXT[:60000])
        digest = InputDigest("-")
        stream = binary_file(reading, digest)
        stream.read(10)
        digest.finish(read_to_end=False)
        stream.close()
        os.close(reading)
        record = digest.as_dict()
        self.assertFalse(record["whole"])
        self.assertGreaterEqual(record["size"], 10)
        self.assertEqual(record["sha256"], sha256(TEXT[:record["size"]]))

    def test_bytes_read_again_after_a_seek_back_are_hashed_once(self):
        path = self.write("spills.jsonl", TEXT)
        digest = InputDigest(path)
        stream = binary_file(path, digest)
        stream.read(100000)
        stream.seek(3)
        self.assertEqual(stream.read(5), TEXT[3:8])
        # Past the reader's buffer, then back and on: partly read before,
        # partly not.
        stream.read(BUFFER_BYTES)
        stream.seek(BUFFER_BYTES - 100)
        self.assertEqual(stream.read(2 * BUFFER_BYTES),
                         TEXT[BUFFER_BYTES - 100:3 * BUFFER_BYTES - 100])
        digest.finish(read_to_end=True)
        self.assertEqual((digest.size, digest.sha256), (len(TEXT), sha256(TEXT)))


@unittest.skipUnless(hasattr(os, "pread"), "a shard's part is read back at an offset")
class PartDigestTest(RunFolderTest):
    """A shard of a submitted run hashes its part of the lines, every line
    j with j modulo N equal to K, blank ones and a last one without its line
    break too, and checks it against the submit's digests of every part."""

    def setUp(self):
        RunFolderTest.setUp(self)
        self.addCleanup(setattr, background_digest, "INLINE_BYTES",
                        background_digest.INLINE_BYTES)
        background_digest.INLINE_BYTES = 1 << 16
        self.text = b"".join(LINES[:1000]) + b"\n  \n" + b"".join(LINES[1000:5000]) + b"tail"
        self.input = self.path("spills.jsonl")
        with open(self.input, "wb") as stream:
            stream.write(self.text)

    def part_record(self, shard, expected, by_offset):
        """The record of shard (K, N) read as a run reads it, its spills
        by offset or line by line."""
        digest = PartDigest(self.input, shard, expected)
        stream, _ = open_input(self.input, digest=digest)
        with stream:
            source = SpillSource(stream, spill_range=SpillRange(shard=shard),
                                 line_tap=digest.line)
            spills = source.positions() if by_offset else source
            self.assertTrue(sum(1 for _ in spills))
            digest.finish(read_to_end=not source.stopped_before_end)
        return digest.as_dict()

    def test_the_parts_of_every_shard_are_the_submits_and_vouch_for_the_whole(self):
        lines = self.text.splitlines(True)
        for count in (1, 3, 8):
            size, whole, parts = file_and_part_digests(self.input, count)
            self.assertEqual((size, whole), (len(self.text), sha256(self.text)))
            self.assertEqual(parts, [sha256(b"".join(lines[index::count]))
                                     for index in range(count)])
            for index in range(count):
                for by_offset in (False, True):
                    record = self.part_record((index, count), (size, whole, parts[index]),
                                              by_offset)
                    self.assertEqual(record, {
                        "path": self.input, "size": size, "sha256": whole, "whole": True,
                        "part": {"index": index, "count": count, "sha256": parts[index]}})

    def test_a_change_since_the_submit_fails_the_shards_whose_part_it_touches(self):
        size, whole, parts = file_and_part_digests(self.input, 3)
        changed_line = 1000 + 3 * 200 + 1
        at = sum(len(line) for line in self.text.splitlines(True)[:changed_line])
        with open(self.input, "r+b") as stream:
            stream.seek(at)
            stream.write(b"9" if self.text[at:at + 1] != b"9" else b"8")
        failed = []
        for index in range(3):
            try:
                self.part_record((index, 3), (size, whole, parts[index]), True)
            except RunFailure as failure:
                failed.append(index)
                self.assertIn("changed since the run was submitted: its lines %d modulo 3"
                              % index, str(failure))
        self.assertEqual(failed, [changed_line % 3])
        with self.assertRaises(UsageError) as refusal, io.FileIO(self.input) as raw:
            PartDigest(self.input, (0, 3), (size + 1, whole, parts[0])).reading(raw)
        self.assertIn("%d bytes, %d when the run was submitted" % (size, size + 1),
                      str(refusal.exception))


class SlowHashes(object):
    """Stands for hashlib in the digests: a SHA-256 that takes a while over
    each block, so that a copy waits for its rooms."""

    def __init__(self):
        self.updates = 0

    def sha256(self):
        return _SlowHash(self, hashlib.sha256())


class _SlowHash(object):

    def __init__(self, hashes, hash_object):
        self._hashes = hashes
        self._hash = hash_object

    def update(self, block):
        self._hashes.updates += 1
        time.sleep(0.002)
        self._hash.update(block)

    def hexdigest(self):
        return self._hash.hexdigest()


class OutputCountTest(RunFolderTest):

    def test_line_breaks_are_counted_one_by_one_then_as_a_whole(self):
        around = BREAKS_FOUND_ONE_BY_ONE
        blocks = [b"", b"no break", b"\n", b"a\nb", b"\n" * (around - 1), b"\n" * around,
                  b"x\n" * (around + 1) + b"tail", b"\n".join(LINES[:5000])]
        for block in blocks:
            self.assertEqual(line_breaks(block), block.count(b"\n"), block[:20])

    def written_and_copied(self, name, spool, lines=None):
        """The output at name of lines written, spool copied (lines: the
        count of its line breaks, if given), lines written."""
        output = AtomicOutput(self.path(name))
        with output:
            for line in LINES[:1000]:
                output.write(line)
            output.copy_from(spool, lines)
            output.write(b"".join(LINES[1000:]))
        return output

    def spool(self):
        spool = self.path("spool.jsonl")
        with open(spool, "wb") as stream:
            stream.write(TEXT)
        return spool

    def test_lines_and_bytes_are_counted_as_written_and_copied(self):
        """Copied through the digest's rooms, or compressed in blocks; its
        lines counted, or given."""
        spool = self.spool()
        for name in ("digits.jsonl", "digits.jsonl.gz"):
            for lines in (None, len(LINES)):
                output = self.written_and_copied(name, spool, lines)
                with open(self.path(name), "rb") as stream:
                    written = stream.read()
                case = (name, lines)
                self.assertEqual((output.lines, output.size, output.sha256),
                                 (len(LINES) * 2, len(written), sha256(written)), case)
                if name.endswith(".gz"):
                    written = gzip.GzipFile(fileobj=io.BytesIO(written)).read()
                self.assertEqual(written, b"".join(LINES[:1000]) + TEXT + b"".join(LINES[1000:]),
                                 case)

    def test_a_room_is_filled_again_only_once_hashed(self):
        """Copies of one spool file written over between them, as a parallel
        run's, hashed on the digest's thread more slowly than they are read:
        each room waits for its bytes to be hashed. With a small part, the
        rooms it took are lent again before hashlib's takes them over."""
        copies = [TEXT[start::49] for start in range(7)]
        for small in (0, len(b"".join(copies)) // 2):
            self.check_rooms_refilled(copies, small)

    def check_rooms_refilled(self, copies, small):
        hashes = SlowHashes()
        for name, value in (("INLINE_BYTES", 0), ("SMALL_BYTES", small), ("ROOM_BYTES", 4096),
                            ("ROOMS", 2), ("_full_sha256", hashes.sha256)):
            self.addCleanup(setattr, background_digest, name, getattr(background_digest, name))
            setattr(background_digest, name, value)
        output = AtomicOutput(self.path("digits.jsonl"))
        with output:
            spool = self.path("spool.jsonl")
            for copy in copies:
                with open(spool, "wb") as stream:
                    stream.write(copy)
                output.copy_from(spool)
        self.assertGreater(hashes.updates, len(copies), small)
        with open(self.path("digits.jsonl"), "rb") as stream:
            written = stream.read()
        self.assertEqual(written, b"".join(copies), small)
        self.assertEqual((output.lines, output.sha256), (written.count(b"\n"), sha256(written)),
                         small)

    def test_failures_of_a_copy_name_the_file(self):
        """A full disk names the output, a spool file that cannot be read
        names itself; the .part file is removed."""
        spool = self.spool()
        with self.assertRaises(RunFailure) as failure:
            self.written_and_copied("digits.jsonl", self.path(""))
        self.assertEqual("cannot read %s: %s" % (self.path(""), os.strerror(errno.EISDIR)),
                         str(failure.exception))
        self.addCleanup(setattr, os, "write", os.write)
        write = os.write

        def full_disk(descriptor, data):
            if len(data) == background_digest.ROOM_BYTES:
                raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
            return write(descriptor, data)
        os.write = full_disk
        with self.assertRaises(RunFailure) as failure:
            self.written_and_copied("digits.jsonl", spool)
        self.assertEqual("cannot write output %s: %s" % (self.path("digits.jsonl"),
                                                         os.strerror(errno.ENOSPC)),
                         str(failure.exception))
        self.assertEqual([os.path.basename(spool)], os.listdir(self.path("")))

    @unittest.skipUnless(KERNEL_COPIES, "no copies inside the kernel")
    def test_a_range_copied_inside_the_kernel_is_read_back_or_named(self):
        spool = self.spool()
        source = os.open(spool, os.O_RDONLY)
        self.addCleanup(os.close, source)
        output = AtomicOutput(self.path("digits.jsonl"))
        with output:
            self.assertTrue(output.copy_range(source, 3, len(TEXT) - 3))
        self.assertEqual((output.lines, output.sha256),
                         (TEXT[3:].count(b"\n"), sha256(TEXT[3:])))
        self.addCleanup(setattr, os, "pread", os.pread)
        os.pread = lambda *_: b""
        with self.assertRaises(RunFailure) as failure:
            with AtomicOutput(self.path("digits.jsonl")) as output:
                output.copy_range(source, 0, len(TEXT))
        self.assertIn("cannot read output %s back" % self.path("digits.jsonl"),
                      str(failure.exception))

    def test_blocks_either_side_of_the_buffer_size_keep_their_order(self):
        # Gathered with the blocks before them or written as they are.
        block_bytes = atomic_output.BUFFER_BYTES
        sizes = [block_bytes - 1, 1, block_bytes, 3, block_bytes + 1, block_bytes // 2,
                 block_bytes // 2 + 1, 2 * block_bytes, 10, block_bytes // 2]
        blocks = [(b"%d\n" % index) * (size // 3) + b"#" * (size % 3)
                  for index, size in enumerate(sizes)]
        output = AtomicOutput(self.path("digits.jsonl"))
        with output:
            for block in blocks:
                output.write(block)
        with open(self.path("digits.jsonl"), "rb") as stream:
            written = stream.read()
        self.assertTrue(written == b"".join(blocks))
        self.assertEqual((output.lines, output.size, output.sha256),
                         (written.count(b"\n"), len(written), sha256(written)))

if __name__ == "__main__":
    unittest.main()
