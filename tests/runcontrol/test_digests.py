"""The digests behind the manifest: the input's, taken as the run reads it
(a look at the first bytes and a seek back, a range that stops early, a
stream read in part), and the output's, counted as AtomicOutput writes it,
on its own thread for large outputs."""
from __future__ import absolute_import

import gzip
import hashlib
import io
import os
import unittest

from ardonel_run.atomic_output import (BREAKS_FOUND_ONE_BY_ONE, BUFFER_BYTES, AtomicOutput,
                                       line_breaks)
from ardonel_run.background_digest import INLINE_BYTES, BackgroundDigest
from ardonel_run.compressed_files import binary_file
from ardonel_run.input_digest import InputDigest
from ardonel_run.spill_source import SpillRange, SpillSource, open_input
from runcontrol_support import RunFolderTest

LINES = [(b"%d" % index) * (1 + index % 50) + b"\n" for index in range(30000)]
TEXT = b"".join(LINES)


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


class InputDigestTest(RunFolderTest):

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
        digest.finish(read_to_end=True)
        self.assertEqual((digest.size, digest.sha256), (len(TEXT), sha256(TEXT)))


class OutputCountTest(RunFolderTest):

    def test_line_breaks_are_counted_one_by_one_then_as_a_whole(self):
        around = BREAKS_FOUND_ONE_BY_ONE
        blocks = [b"", b"no break", b"\n", b"a\nb", b"\n" * (around - 1), b"\n" * around,
                  b"x\n" * (around + 1) + b"tail", b"\n".join(LINES[:5000])]
        for block in blocks:
            self.assertEqual(line_breaks(block), block.count(b"\n"), block[:20])

    def test_lines_and_bytes_are_counted_as_written_and_copied(self):
        spool = self.path("spool.jsonl")
        with open(spool, "wb") as stream:
            stream.write(TEXT)
        for name in ("digits.jsonl", "digits.jsonl.gz"):
            output = AtomicOutput(self.path(name))
            with output:
                for line in LINES[:1000]:
                    output.write(line)
                output.copy_from(spool)
                output.write(b"".join(LINES[1000:]))
            with open(self.path(name), "rb") as stream:
                written = stream.read()
            self.assertEqual((output.lines, output.size, output.sha256),
                             (len(LINES) * 2, len(written), sha256(written)), name)
            if name.endswith(".gz"):
                written = gzip.GzipFile(fileobj=io.BytesIO(written)).read()
            self.assertEqual(written, b"".join(LINES[:1000]) + TEXT + b"".join(LINES[1000:]))

    def test_blocks_either_side_of_the_buffer_size_keep_their_order(self):
        # Gathered with the blocks before them or written as they are.
        sizes = [BUFFER_BYTES - 1, 1, BUFFER_BYTES, 3, BUFFER_BYTES + 1, BUFFER_BYTES // 2,
                 BUFFER_BYTES // 2 + 1, 2 * BUFFER_BYTES, 10, BUFFER_BYTES // 2]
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
