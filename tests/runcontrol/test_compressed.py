"""Compressed spill files: read by suffix or first bytes, from files and
streams, several streams one after the other; cut-short and false files
refused; written by suffix, the same bytes for any --jobs and interpreter;
through --jobs, shards, merge and standard streams; cut into members of a
fixed count of lines, the same whoever compressed them; xz refused plainly
where the interpreter has no lzma."""
from __future__ import absolute_import

import bz2
import gzip
import hashlib
import io
import json
import subprocess
import unittest
import zlib
from distutils.spawn import find_executable

from ardonel_run.input.compressed_files import (FORMATS, StreamSpills, open_spill_file,
                                                standard_module)
from ardonel_run.output.compressed_members import MEMBER_LINES, MemberCompressor, compressed_member
from ardonel_run.run_errors import RunFailure, UsageError
from runcontrol_support import RunFolderTest, read_lines

lzma = standard_module("lzma")
LINES = [b"\n", b"\n", b'{"a": 0}\n', b'{"a": 1}\n', b"\n", b'{"a": 2}']


def gzipped(data):
    buffer = io.BytesIO()
    with gzip.GzipFile(fileobj=buffer, mode="wb", mtime=0) as stream:
        stream.write(data)
    return buffer.getvalue()


COMPRESSORS = {".gz": gzipped, ".bz2": bz2.compress}
if lzma:
    COMPRESSORS[".xz"] = lzma.compress


STANDARD_TOOLS = {".gz": "gzip", ".bz2": "bzip2", ".xz": "xz"}
WRITTEN_FORMATS = [compression for compression in FORMATS if compression.available()]


def read_bytes(path):
    with open(path, "rb") as stream:
        return stream.read()


def members(compression, data):
    """The decompressed text of each member of data, one after the other."""
    texts = []
    while data:
        if compression.suffix == ".gz":
            decompressor = zlib.decompressobj(16 + zlib.MAX_WBITS)
        else:
            decompressor = compression.decompressor()
        texts.append(decompressor.decompress(data))
        data = decompressor.unused_data
    return texts


def decompressed(path):
    """The text of the file at path, of all its members."""
    data = read_bytes(path)
    for compression in FORMATS:
        if path.endswith(compression.suffix):
            return b"".join(members(compression, data))
    return data


class ReadingTest(RunFolderTest):

    def write(self, name, data):
        with open(self.path(name), "wb") as stream:
            stream.write(data)
        return self.path(name)

    def test_files_by_suffix_or_first_bytes_and_streams_give_the_same_lines(self):
        text = b"".join(LINES)
        for suffix, compress in sorted(COMPRESSORS.items()):
            data = compress(text)
            for name in ("spills.jsonl" + suffix, "spills.dat"):
                lines, compression = open_spill_file(self.write(name, data), "input")
                self.assertEqual(list(lines), LINES, name)
                self.assertEqual(compression.suffix, suffix)
                lines.close()
            self.assertEqual(list(StreamSpills(io.BytesIO(data), "standard input")), LINES,
                             suffix)
            twice = compress(text) + compress(b"\n" + text)
            self.assertEqual(b"".join(StreamSpills(io.BytesIO(twice), "standard input")),
                             text + b"\n" + text, suffix)
        self.assertEqual(list(StreamSpills(io.BytesIO(text), "standard input")), LINES)
        plain, compression = open_spill_file(self.write("plain.jsonl", text), "input")
        self.assertEqual((list(plain), compression), (LINES, None))
        plain.close()

    def test_a_cut_short_or_false_file_is_refused_with_its_name(self):
        text = b"".join(LINES) * 200
        for suffix, compress in sorted(COMPRESSORS.items()):
            data = compress(text)
            cases = [(data[:len(data) - 5], "ends inside its"),
                     (data + b"garbage at the end", "is not"),
                     (b"not compressed at all", "is not")]
            for damaged, message in cases:
                lines, _ = open_spill_file(self.write("spills" + suffix, damaged), "input")
                with self.assertRaises(RunFailure) as raised:
                    list(lines)
                lines.close()
                self.assertIn("input %s %s" % (self.path("spills" + suffix), message),
                              str(raised.exception))

    def test_an_empty_file_is_refused_and_a_stream_of_no_lines_read(self):
        for suffix, compress in sorted(COMPRESSORS.items()):
            path = self.write("spills.jsonl" + suffix, b"")
            with self.assertRaises(UsageError) as raised:
                open_spill_file(path, "input")
            self.assertIn("input %s is empty, not " % path, str(raised.exception))
            lines, _ = open_spill_file(self.write("none.jsonl" + suffix, compress(b"")), "input")
            self.assertEqual(list(lines), [])
            lines.close()

    @unittest.skipIf(lzma, "this interpreter reads xz")
    def test_xz_without_lzma_is_refused_plainly(self):
        path = self.write("spills.jsonl.xz", b"\xfd7zXZ\x00 and more")
        with self.assertRaises(UsageError) as raised:
            open_spill_file(path, "input")
        self.assertIn("is xz-compressed, and Python 2.7 has no lzma module",
                      str(raised.exception))
        with self.assertRaises(UsageError):
            list(StreamSpills(io.BytesIO(b"\xfd7zXZ\x00 and more"), "standard input"))


class MemberCompressorTest(unittest.TestCase):

    def setUp(self):
        self.lines = [b'{"spill": %d, "pad": "%s"}\n' % (number, b"x" * (number % 7))
                      for number in range(2 * MEMBER_LINES + 5)]
        self.text = b"".join(self.lines)

    def written(self, compression, pieces):
        compressor = MemberCompressor(compression)
        return b"".join(compressor.compress(piece) for piece in pieces) + compressor.flush()

    def test_members_are_cut_every_member_lines_whatever_the_writes(self):
        for compression in WRITTEN_FORMATS:
            whole = [b"".join(self.lines[start:start + MEMBER_LINES])
                     for start in range(0, len(self.lines), MEMBER_LINES)]
            expected = b"".join(compressed_member(compression, text) for text in whole)
            one_write = self.written(compression, [self.text])
            # Cut inside lines and across member ends alike.
            odd_pieces = [self.text[start:start + 1001]
                          for start in range(0, len(self.text), 1001)]
            self.assertEqual(one_write, expected, compression.name)
            self.assertEqual(self.written(compression, odd_pieces), expected, compression.name)
            self.assertEqual(self.written(compression, self.lines), expected, compression.name)
            self.assertEqual(members(compression, expected), whole, compression.name)

    def test_members_compressed_elsewhere_join_the_written_ones(self):
        for compression in WRITTEN_FORMATS:
            compressor = MemberCompressor(compression)
            first = b"".join(self.lines[:MEMBER_LINES])
            last = b"".join(self.lines[MEMBER_LINES:MEMBER_LINES + 5])
            data = compressor.compress(first)
            compressor.take_member(5)
            data += compressed_member(compression, last) + compressor.flush()
            self.assertEqual(members(compression, data), [first, last], compression.name)
            self.assertEqual(data, self.written(compression, [first + last]), compression.name)

    def test_no_lines_make_one_empty_member(self):
        for compression in WRITTEN_FORMATS:
            self.assertEqual(members(compression, self.written(compression, [])), [b""],
                             compression.name)

    def test_a_member_that_cannot_follow_is_refused(self):
        compression = WRITTEN_FORMATS[0]
        open_member = MemberCompressor(compression)
        open_member.compress(self.lines[0])
        short_member = MemberCompressor(compression)
        short_member.take_member(MEMBER_LINES - 1)
        for follow in [lambda: open_member.take_member(3), lambda: short_member.take_member(3),
                       lambda: short_member.compress(b"{}\n")]:
            with self.assertRaises(ValueError):
                follow()


class MemberRunTest(RunFolderTest):
    """Runs of enough small spills for four members."""

    def setUp(self):
        RunFolderTest.setUp(self)
        self.spills = self.generate(spills=3 * MEMBER_LINES + 17, events=1, hits=1)
        self.plain = read_bytes(self.digitize(self.spills, "plain.jsonl"))

    def test_the_bytes_are_the_same_for_any_jobs_and_read_by_every_reader(self):
        for compression in WRITTEN_FORMATS:
            outputs = [self.digitize(self.spills, "digits%s.jsonl%s" % (jobs, compression.suffix),
                                     "--jobs", jobs) for jobs in ("1", "3", "0")]
            data = read_bytes(outputs[0])
            for output in outputs[1:]:
                self.assertTrue(read_bytes(output) == data, (compression.name, output))
            self.assertEqual(len(members(compression, data)), 4, compression.name)
            self.assertTrue(decompressed(outputs[0]) == self.plain, compression.name)
            with open(outputs[0] + ".manifest.json") as stream:
                recorded = json.load(stream)["output"]
            self.assertEqual((recorded["lines"], recorded["size"], recorded["sha256"]),
                             (len(self.plain.splitlines()), len(data),
                              hashlib.sha256(data).hexdigest()), compression.name)
            tool = find_executable(STANDARD_TOOLS[compression.suffix])
            if tool:
                self.assertTrue(subprocess.check_output([tool, "-dc", outputs[1]]) == self.plain,
                                tool)

    def test_a_shard_has_the_same_bytes_for_any_jobs_and_the_merge_those_of_the_run(self):
        for compression in WRITTEN_FORMATS:
            suffix = compression.suffix
            whole = read_bytes(self.digitize(self.spills, "whole.jsonl" + suffix, "--jobs", "3"))
            shards = [self.digitize(self.spills, "shard%d.jsonl%s" % (index, suffix),
                                    "--shard", "%d/2" % index, "--jobs", jobs)
                      for index, jobs in ((0, "0"), (1, "1"))]
            again = self.digitize(self.spills, "again.jsonl" + suffix, "--shard", "1/2",
                                  "--jobs", "3")
            self.assertTrue(read_bytes(again) == read_bytes(shards[1]), suffix)
            self.assertEqual(len(members(compression, read_bytes(again))), 2, suffix)
            self.ardonel("merge", "-o", self.path("merged.jsonl" + suffix), *shards)
            self.assertTrue(read_bytes(self.path("merged.jsonl" + suffix)) == whole, suffix)


class CompressedRunTest(RunFolderTest):

    def setUp(self):
        RunFolderTest.setUp(self)
        self.spills = self.generate(spills=14)
        self.plain = read_lines(self.digitize(self.spills, "plain.jsonl"))
        with open(self.spills, "rb") as stream:
            self.text = stream.read()

    def test_compressed_input_and_output_with_jobs_and_streams(self):
        for suffix, compress in sorted(COMPRESSORS.items()):
            compressed = self.path("spills.jsonl" + suffix)
            with open(compressed, "wb") as stream:
                stream.write(compress(self.text))
            outputs = []
            for jobs in ("1", "3"):
                output = self.digitize(compressed, "digits%s.jsonl%s" % (jobs, suffix),
                                       "--jobs", jobs)
                self.assertEqual(decompressed(output).splitlines(), self.plain, (suffix, jobs))
                with open(output, "rb") as stream:
                    outputs.append(stream.read())
            self.assertEqual(outputs[0], outputs[1], suffix)
            with open(compressed, "rb") as stream:
                piped, _ = self.ardonel("digitize", "-", "-o", "-", "--quiet", "--jobs", "2",
                                        stdin=stream.read())
            self.assertEqual(piped.splitlines(), self.plain, suffix)
        self.assertEqual([name for name in self.files() if name.endswith(".part")], [])

    def test_compressed_shards_merge(self):
        shards = [self.digitize(self.spills, "shard%d.jsonl.bz2" % k, "--shard", "%d/3" % k)
                  for k in range(3)]
        self.ardonel("merge", "-o", self.path("merged.jsonl.gz"), *shards)
        self.assertEqual(decompressed(self.path("merged.jsonl.gz")).splitlines(), self.plain)

    @unittest.skipIf(lzma, "this interpreter writes xz")
    def test_xz_without_lzma_exits_2_before_the_run(self):
        with open(self.path("spills.jsonl.xz"), "wb") as stream:
            stream.write(b"\xfd7zXZ\x00")
        for arguments in (["digitize", self.spills, "-o", self.path("digits.jsonl.xz")],
                          ["digitize", self.path("spills.jsonl.xz"), "-o",
                           self.path("digits.jsonl")]):
            _, errors = self.ardonel(*arguments, status=2)
            self.assertEqual(len(errors.splitlines()), 1, errors)
            self.assertIn("is xz-compressed, and Python 2.7 has no lzma module", errors)
            self.assertNotIn("digits.jsonl", " ".join(self.files()))


if __name__ == "__main__":
    unittest.main()
