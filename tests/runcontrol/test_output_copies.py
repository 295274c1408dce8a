"""Whole files appended to an output (copy_from): in order with what is
written around them, for every kind of output, counted as written;
failures named; the hint to write to disk harmless where it cannot work."""
from __future__ import absolute_import

import errno
import gzip
import os
import subprocess
import sys
import threading
import unittest

from ardonel_run.output.atomic_output import AtomicOutput
from ardonel_run.output import write_back
from ardonel_run.output.write_back import start_write_back
from ardonel_run.run_errors import RunFailure
from runcontrol_support import RunFolderTest

# More than one buffer of the output, so that a copy crosses its bound.
LARGE = b"".join(b'{"spill":%d,"pad":"%s"}\n' % (number, b"x" * 90)
                 for number in range(12000))

COPY_TO_STANDARD_OUTPUT = """\
import sys
from ardonel_run.output.atomic_output import AtomicOutput
output = AtomicOutput("-").open()
output.write(b"first\\n")
output.copy_from(sys.argv[1])
output.write(b"last\\n")
output.prepare()
"""


class CopyFromTest(RunFolderTest):

    def setUp(self):
        RunFolderTest.setUp(self)
        self.parts = []
        for name, data in (("large", LARGE), ("empty", b""), ("line", b'{"a":1}\n')):
            with open(self.path(name), "wb") as stream:
                stream.write(data)
            self.parts.append(name)
        self.expected = b"head\n" + LARGE + b"middle\n" + b'{"a":1}\n' + b"tail\n"

    def write_around_copies(self, output):
        output.write(b"head\n")
        output.copy_from(self.path("large"))
        output.write(b"middle\n")
        output.copy_from(self.path("empty"))
        output.copy_from(self.path("line"))
        output.write(b"tail\n")

    def written(self, name):
        with AtomicOutput(self.path(name)) as output:
            self.write_around_copies(output)
        opener = gzip.open if name.endswith(".gz") else open
        with opener(self.path(name), "rb") as stream:
            return stream.read()

    def test_copies_keep_their_place_among_the_writes(self):
        for name in ("digits.jsonl", "digits.jsonl.gz"):
            self.assertTrue(self.written(name) == self.expected, name)
        self.assertEqual(self.files(), ["digits.jsonl", "digits.jsonl.gz"] + sorted(self.parts))

    def test_a_fifo_written_in_place_gets_the_bytes_in_order(self):
        fifo = self.path("digits.fifo")
        os.mkfifo(fifo)
        received = []

        def read():
            with open(fifo, "rb") as stream:
                received.append(stream.read())
        reader = threading.Thread(target=read)
        reader.start()
        output = AtomicOutput(fifo).open()
        self.write_around_copies(output)
        output.prepare()
        output.close()
        reader.join()
        self.assertTrue(received == [self.expected])

    def test_standard_output_gets_the_bytes_in_order(self):
        process = subprocess.Popen([sys.executable, "-c", COPY_TO_STANDARD_OUTPUT,
                                    self.path("large")], stdout=subprocess.PIPE)
        output, _ = process.communicate()
        self.assertEqual(process.returncode, 0)
        self.assertTrue(output == b"first\n" + LARGE + b"last\n")

    def test_a_failing_copy_names_the_output(self):
        # A device that is always full, written in place.
        output = AtomicOutput("/dev/full").open()
        self.addCleanup(output.abort)
        with self.assertRaises(RunFailure) as raised:
            output.copy_from(self.path("large"))
        self.assertEqual(str(raised.exception), "cannot write output /dev/full: %s"
                         % os.strerror(errno.ENOSPC))

    def test_a_missing_file_is_named(self):
        output = AtomicOutput(self.path("digits.jsonl")).open()
        self.addCleanup(output.abort)
        with self.assertRaises(RunFailure) as raised:
            output.copy_from(self.path("gone"))
        self.assertIn("cannot read %s" % self.path("gone"), str(raised.exception))


class WriteBackTest(RunFolderTest):

    def test_the_hint_to_write_to_disk_is_harmless_where_it_cannot_work(self):
        reading, writing = os.pipe()
        self.addCleanup(os.close, reading)
        os.write(writing, b"line\n")
        past = write_back.WRITE_BACK_FROM_BYTES
        start_write_back(writing, past, 5)
        os.close(writing)
        start_write_back(writing, past, 5)
        self.assertEqual(os.read(reading, 100), b"line\n")

    def test_the_first_bytes_are_left_to_the_sync(self):
        past = write_back.WRITE_BACK_FROM_BYTES
        # (offset, size) of a block: the range hinted, if any.
        cases = [((0, 5), None), ((0, past - 1), None), ((past - 10, 9), None),
                 ((past - 10, 10), (0, past)), ((5, past), (0, past + 5)),
                 ((past, 7), (past, 7)), ((3 * past, 1), (3 * past, 1))]
        hinted = []
        self.addCleanup(setattr, write_back, "_looked_up_call", write_back._looked_up_call)
        write_back._looked_up_call = lambda: lambda *arguments: hinted.append(arguments)
        for (offset, size), expected in cases:
            del hinted[:]
            start_write_back(7, offset, size)
            self.assertEqual(hinted, [(7,) + expected + (write_back.SYNC_FILE_RANGE_WRITE,)]
                             if expected else [], (offset, size))


if __name__ == "__main__":
    unittest.main()
