"""./ardonel verify: a file is checked against its manifest by its size,
its lines and its SHA-256, plain or compressed, and every difference is
named with status 1."""
from __future__ import absolute_import

import os

from runcontrol_support import RunFolderTest


def flip_digit(data):
    """data with one digit changed: the same size and the same lines."""
    at = data.index(b"1", len(data) // 2)
    return data[:at] + b"2" + data[at + 1:]


def into_line_break(data):
    """data with one space made a line break: the same size, one line more."""
    at = data.index(b" ", len(data) // 2)
    return data[:at] + b"\n" + data[at + 1:]


class VerifyTest(RunFolderTest):

    def test_a_file_is_verified_against_its_manifest(self):
        spills = self.generate(spills=6)
        cases = [
            # (output, change of its bytes, exit status, what the message says)
            ("digits.jsonl", None, 0, "matches its manifest: 6 lines, "),
            ("digits.jsonl.gz", None, 0, "matches its manifest: 6 lines, "),
            ("digits.jsonl", flip_digit, 1, "does not match its manifest: its SHA-256 is "),
            ("digits.jsonl", into_line_break, 1,
             "does not match its manifest: it holds 7 lines, its manifest says 6"),
            ("digits.jsonl", lambda data: data + b"{}\n", 1,
             "does not match its manifest: it holds "),
            ("digits.jsonl.gz", flip_digit, 1, "does not match its manifest: "),
        ]
        for name, change, status, told in cases:
            output = self.digitize(spills, name)
            if change is not None:
                with open(output, "rb") as stream:
                    data = stream.read()
                with open(output, "wb") as stream:
                    stream.write(change(data))
            _, errors = self.ardonel("verify", output, status=status)
            self.assertIn("ardonel verify: %s %s" % (output, told), errors)
            os.remove(output)

    def test_a_file_without_a_readable_manifest_is_a_usage_error(self):
        spills = self.generate(spills=2)
        output = self.digitize(spills, "digits.jsonl")
        with open(output + ".manifest.json", "w") as stream:
            stream.write("{")
        cases = [(output, "manifest %s.manifest.json is not JSON" % output),
                 (spills, "has no manifest %s.manifest.json" % spills),
                 (self.folder, "it is not a regular file")]
        for path, told in cases:
            _, errors = self.ardonel("verify", path, status=2)
            self.assertIn(told, errors)
        _, errors = self.ardonel("verify", "-q", spills + "x", status=2)
        self.assertIn("not a regular file", errors)
