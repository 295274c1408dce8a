"""Compressed spill files: read by suffix or first bytes, from files and
streams, several streams one after the other; cut-short and false files
refused; written by suffix, the same bytes for any --jobs and interpreter;
through --jobs, shards, merge and standard streams; xz refused plainly
where the interpreter has no lzma."""
from __future__ import absolute_import

import bz2
import gzip
import io
import unittest

from ardonel_run.compressed_files import StreamSpills, lzma, open_spill_file
from ardonel_run.run_errors import RunFailure, UsageError
from runcontrol_support import RunFolderTest, read_lines

LINES = [b"\n", b"\n", b'{"a": 0}\n', b'{"a": 1}\n', b"\n", b'{"a": 2}']


def gzipped(data):
    buffer = io.BytesIO()
    with gzip.GzipFile(fileobj=buffer, mode="wb", mtime=0) as stream:
        stream.write(data)
    return buffer.getvalue()


COMPRESSORS = {".gz": gzipped, ".bz2": bz2.compress}
if lzma:
    COMPRESSORS[".xz"] = lzma.compress


def decompressed(path):
    with open(path, "rb") as stream:
        data = stream.read()
    if path.endswith(".gz"):
        return gzip.GzipFile(fileobj=io.BytesIO(data)).read()
    if path.endswith(".bz2"):
        return bz2.decompress(data)
    if path.endswith(".xz"):
        return lzma.decompress(data)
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
