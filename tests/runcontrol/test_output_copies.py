"""Whole files appended to an output (copy_from): in order with what is
written around them, for every kind of output; through the kernel's copy
or, where it refuses, by reading and writing; failures named."""
from __future__ import absolute_import

import errno
import gzip
import os
import subprocess
import sys
import threading
import unittest

from ardonel_run import atomic_output
from ardonel_run.atomic_output import AtomicOutput
from ardonel_run.run_errors import RunFailure
from runcontrol_support import RunFolderTest

# More than one buffer of the output, so that a copy crosses its bound.
LARGE = b"".join(b'{"spill":%d,"pad":"%s"}\n' % (number, b"x" * 90)
                 for number in range(12000))

COPY_TO_STANDARD_OUTPUT = """\
import sys
from ardonel_run.atomic_output import AtomicOutput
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

    def test_a_kernel_that_refuses_the_copy_leaves_it_to_reading_and_writing(self):
        for refusal in (errno.EXDEV, errno.EINVAL, errno.ENOSYS, errno.EOPNOTSUPP):
            self.patch_kernel_copies([refused(refusal), copied_in_part(refused(refusal))])
            self.assertTrue(self.written("digits.jsonl") == self.expected,
                            errno.errorcode[refusal])

    def test_a_failing_copy_names_the_output(self):
        self.patch_kernel_copies([refused(errno.ENOSPC)])
        output = AtomicOutput(self.path("digits.jsonl")).open()
        self.addCleanup(output.abort)
        with self.assertRaises(RunFailure) as raised:
            output.copy_from(self.path("large"))
        self.assertEqual(str(raised.exception), "cannot write output %s: %s"
                         % (self.path("digits.jsonl"), os.strerror(errno.ENOSPC)))

    def test_a_missing_file_is_named(self):
        output = AtomicOutput(self.path("digits.jsonl")).open()
        self.addCleanup(output.abort)
        with self.assertRaises(RunFailure) as raised:
            output.copy_from(self.path("gone"))
        self.assertIn("cannot read %s" % self.path("gone"), str(raised.exception))

    def patch_kernel_copies(self, copies):
        self.addCleanup(setattr, atomic_output, "_kernel_copies", atomic_output._kernel_copies)
        atomic_output._kernel_copies = lambda: copies


def refused(error_number):
    def copy(source, target):
        raise OSError(error_number, os.strerror(error_number))
    return copy


def copied_in_part(refusal):
    """A copy that moves a few bytes the first time, then refuses: the copy
    that follows must go on from there."""
    calls = []

    def copy(source, target):
        calls.append(None)
        if len(calls) == 1:
            block = os.read(source, 1000)
            os.write(target, block)
            return len(block)
        return refusal(source, target)
    return copy


if __name__ == "__main__":
    unittest.main()
