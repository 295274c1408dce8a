"""./ardonel merge against the shards' manifests: a table of shard sets that
must be refused, each with its one line, status 2 and no output; good
shards in any order give the bytes of one run, with the merged manifest and
the combined summary."""
from __future__ import absolute_import

import collections
import hashlib
import io
import json
import os
import shutil
import unittest

from ardonel_run.commands.merge import (copied_interleaved, listed, ordered_shards,
                                        refuse_changed_files)
from ardonel_run.output.atomic_output import AtomicOutput
from ardonel_run.output.indexed_lines import READ_BYTES, IndexedLines
from ardonel_run.output.run_manifest import read_manifest
from ardonel_run.kl.datacards import SHIPPED_GEOMETRY
from runcontrol_support import RunFolderTest, read_lines

SHARDS = 3
MERGED = "merged.jsonl"
# The members of a shard's manifest that the merged one keeps as they are.
OF_THE_RUN = ("manifest", "version", "seed", "range", "input", "datacards", "geometry",
              "members")
COUNTS = ("spills", "blank_lines", "events", "kl_hits", "kl_digits", "spills_with_errors",
          "first_errors", "messages", "shard", "seed", "input")

# A refusal: the shard files given (by shard index, or a name made by the
# preparation), what is done to them first, and the message's fragment.
Refusal = collections.namedtuple("Refusal", ["name", "given", "prepare", "message"])


def json_file(path):
    with io.open(path, encoding="utf-8") as stream:
        return json.load(stream, object_pairs_hook=collections.OrderedDict)


def edit_manifest(shard, change):
    def prepare(test):
        path = test.shard(shard) + ".manifest.json"
        manifest = json_file(path)
        change(manifest)
        with open(path, "w") as stream:
            json.dump(manifest, stream)
    return prepare


def edit_file(shard, change):
    def prepare(test):
        with open(test.shard(shard), "rb") as stream:
            data = stream.read()
        with open(test.shard(shard), "wb") as stream:
            stream.write(change(data))
    return prepare


def digitize_as(name, shard, *options):
    """Shard shard/3 of the run with options, as file name."""
    def prepare(test):
        test.digitize(test.spills, name, "--shard", "%d/%d" % (shard, SHARDS), *options)
    return prepare


def another_input(test):
    test.generate("other.jsonl", spills=10, seed=6)
    test.digitize(test.path("other.jsonl"), "other.1.jsonl", "--shard", "1/3")


def piped(name, shard, source, *options):
    """Shard shard/3 of the spills of source (a file made by the
    preparation, or the run's input), read from standard input."""
    def prepare(test):
        with open(test.path(source) if source else test.spills, "rb") as stream:
            spills = stream.read()
        test.digitize("-", name, "--shard", "%d/%d" % (shard, SHARDS), *options, stdin=spills)
    return prepare


def piped_another_input(test):
    test.generate("other.jsonl", spills=10, seed=6)
    piped("piped.1.jsonl", 1, "other.jsonl")(test)


def piped_in_part(test):
    for shard in range(SHARDS):
        piped("part.%d.jsonl" % shard, shard, None, "--count", "9")(test)


def calibration_edited_between_shards(test):
    calibration = test.path("calibration.json")
    for shard, text in ((0, '{"channels": []}'), (2, '{"channels": []}'),
                        (1, '{"channels": [ ]}')):
        with open(calibration, "w") as stream:
            stream.write(text)
        digitize_as("calibrated.%d.jsonl" % shard, shard,
                    "--set", "KLcalibrationFilename=" + calibration)(test)


def geometry_edited_between_shards(test):
    with open(SHIPPED_GEOMETRY, "rb") as stream:
        geometry = stream.read()
    path = test.path("KL.json")
    for shard, text in ((0, geometry), (2, geometry), (1, geometry + b"\n")):
        with open(path, "wb") as stream:
            stream.write(text)
        digitize_as("geometry.%d.jsonl" % shard, shard, "--geometry", path)(test)


def other_local_changes(manifest):
    manifest["version"] += "+changes.0123456789ab"


def older_format(manifest):
    manifest["manifest"] = 1
    manifest.pop("calibration", None)


def set_inner(name, inner, value):
    def change(manifest):
        manifest[name][inner] = value
    return change


def remove_manifest(shard):
    def prepare(test):
        os.remove(test.shard(shard) + ".manifest.json")
    return prepare


def replace_manifest(shard, text):
    def prepare(test):
        with open(test.shard(shard) + ".manifest.json", "w") as stream:
            stream.write(text)
    return prepare


def byte_changed(data):
    """The same size and lines, one byte of a spill's digits other."""
    middle = data.index(b"kl_digits") + 2
    return data[:middle] + (b"Y" if data[middle:middle + 1] != b"Y" else b"Z") + data[middle + 1:]


def line_split(data):
    """The same size, one more line: a space inside a line made a break."""
    space = data.index(b" ") if b" " in data else data.index(b",")
    return data[:space] + b"\n" + data[space + 1:]


def set_member(name, value):
    def change(manifest):
        manifest[name] = value
    return change


REFUSALS = [
    Refusal("a shard missing", [0, 2], None, "shard 1 of 3 missing: merge needs all of 0/3 to 2/3"),
    Refusal("two shards missing", [1], None, "shards 0, 2 of 3 missing"),
    Refusal("the last shards of a larger N", [0, 1], None, "shard 2 of 3 missing"),
    Refusal("a shard file that is not there", [0, "absent.jsonl", 2], None,
            "cannot read shard output %s: No such file or directory" % "{absent.jsonl}"),
    Refusal("a shard given twice", [0, 1, 1, 2], None, "shard 1/3 given twice"),
    Refusal("a shard of another N", [0, "n2.jsonl", 2],
            digitize_as("n2.jsonl", 1, "--shard", "1/2"), "shards of different N"),
    Refusal("a shard of another seed", [0, "seed.jsonl", 2],
            digitize_as("seed.jsonl", 1, "--seed", "9"), "shards of different seeds"),
    Refusal("a shard of another input", [0, "other.1.jsonl", 2], another_input,
            "shards of different inputs"),
    Refusal("a shard of other datacards", [0, "cards.jsonl", 2],
            digitize_as("cards.jsonl", 1, "--set", "KLpmtGain=2500"),
            "shards of different datacards: KLpmtGain is 2000 in"),
    Refusal("a shard of other members", [0, "drop.jsonl", 2],
            digitize_as("drop.jsonl", 1, "--drop", "mc_events"),
            "shards of different member selections"),
    Refusal("a shard of another range", [0, "range.jsonl", 2],
            digitize_as("range.jsonl", 1, "--count", "9"), "shards of different ranges"),
    Refusal("a shard of another version", [0, 1, 2],
            edit_manifest(1, set_member("version", "0.0.1")), "shards of different versions"),
    Refusal("a shard of another input through a pipe", [0, "piped.1.jsonl", 2],
            piped_another_input, "shards of different inputs"),
    Refusal("shards of a stream that a range cut short", ["part.0.jsonl", "part.1.jsonl",
                                                          "part.2.jsonl"],
            piped_in_part, "shards of an input read in part"),
    Refusal("a shard made after the calibration file changed",
            ["calibrated.0.jsonl", "calibrated.1.jsonl", "calibrated.2.jsonl"],
            calibration_edited_between_shards, "shards of different calibration files"),
    Refusal("a shard made after the geometry file changed",
            ["geometry.0.jsonl", "geometry.1.jsonl", "geometry.2.jsonl"],
            geometry_edited_between_shards, "shards of different geometry files"),
    Refusal("a shard of other local code changes", [0, 1, 2],
            edit_manifest(1, other_local_changes), "shards of different versions"),
    Refusal("a manifest of an older format", [0, 1, 2], edit_manifest(2, older_format),
            "is of format 1, from an older ardonel"),
    Refusal("a summary that counts other spills than the lines", [0, 1, 2],
            edit_manifest(1, set_inner("summary", "spills", 2)),
            "its summary counts 2 spills"),
    Refusal("a shard index past the shard count", [0, 1, 2],
            edit_manifest(1, set_inner("shard", "index", 4)),
            "shard.index must be below shard.count, not 4 of 3"),
    Refusal("a truncated shard", [0, 1, 2], edit_file(1, lambda data: data[:len(data) // 2]),
            "is cut short"),
    Refusal("a shard with a line more", [0, 1, 2], edit_file(2, line_split),
            "holds 4 lines, its manifest says 3"),
    Refusal("a shard whose bytes changed", [0, 1, 2], edit_file(0, byte_changed),
            "does not match its manifest: its SHA-256 differs"),
    Refusal("a shard grown", [0, 1, 2], edit_file(0, lambda data: data + data[-10:]),
            "it was changed after its run"),
    Refusal("a manifest of other spills", [0, 1, 2],
            edit_manifest(1, set_member("spills", {"first": 2, "step": 3, "count": 3})),
            "does not describe a shard of its run"),
    Refusal("a shard without a manifest", [0, 1, 2], remove_manifest(1),
            "has no manifest %s.manifest.json: merge checks each shard against its manifest; "
            "--without-manifests merges by spill counts alone"),
    Refusal("a manifest that is not JSON", [0, 1, 2], replace_manifest(2, "{"), "is not JSON"),
    Refusal("a manifest without its output's digest", [0, 1, 2],
            edit_manifest(0, lambda manifest: manifest["output"].pop("sha256")),
            "lacks output.sha256"),
    Refusal("a manifest of something else", [0, 1, 2], replace_manifest(2, '{"manifest": 7}'),
            "is not a run manifest"),
]


class MissingShardsTest(unittest.TestCase):

    def test_runs_of_missing_shards_are_named_as_ranges(self):
        cases = [([3], "3"), ([1, 2], "1, 2"), ([4, 5, 6], "4 to 6"),
                 ([0, 2, 3, 4, 5, 9, 10, 12], "0, 2 to 5, 9, 10, 12")]
        for indices, text in cases:
            self.assertEqual(listed(indices), text)


class IndexedLinesTest(RunFolderTest):

    def test_each_line_end_is_found_and_only_spill_lines_are_copyable(self):
        long_line = b"x" * (READ_BYTES + 5) + b"\n"
        cases = [(b"", [], True), (b"a\nbb\n", [2, 5], True),
                 (long_line + b"b\n", [len(long_line), len(long_line) + 2], True),
                 (b"a\n\nb\n", [2, 3, 5], False), (b"a\n b\n", [2, 5], False),
                 (b"a\nb", [2], False), (long_line + b"\tc\n", [len(long_line),
                                                               len(long_line) + 3], False)]
        for data, ends, copyable in cases:
            with open(self.path("lines"), "wb") as stream:
                stream.write(data)
            index = IndexedLines(self.path("lines"))
            index.read()
            self.assertEqual((index.ends, index.copyable, index.error), (ends, copyable, None),
                             data[:12])
            self.assertEqual(index.sha256, hashlib.sha256(data).hexdigest())


class KernelCopyMergeTest(RunFolderTest):

    def test_long_spill_lines_are_copied_inside_the_kernel_as_one_run_writes_them(self):
        # (events, hits per event: a spill line's length; copied inside the
        # kernel, where the interpreter has a call for it)
        kernel_copies = hasattr(os, "copy_file_range") or hasattr(os, "sendfile")
        for events, hits, in_kernel in [(3, 4, False), (40, 10, kernel_copies)]:
            spills = self.generate(spills=7, events=events, hits=hits)
            single = read_lines(self.digitize(spills, "single.jsonl"))
            paths = [self.digitize(spills, "shard.%d.jsonl" % shard, "--shard",
                                   "%d/%d" % (shard, SHARDS)) for shard in range(SHARDS)]
            shards = ordered_shards(paths, [read_manifest(path) for path in paths])
            with AtomicOutput(self.path("copied.jsonl")) as output:
                self.assertEqual(copied_interleaved(refuse_changed_files(shards), output),
                                 in_kernel)
                output.finish()
            if in_kernel:
                self.assertEqual(read_lines(self.path("copied.jsonl")), single)
                self.assertEqual(output.lines, len(single))
                with open(self.path("copied.jsonl"), "rb") as stream:
                    self.assertEqual(output.sha256, hashlib.sha256(stream.read()).hexdigest())
            self.ardonel("merge", "-o", self.path(MERGED), *paths)
            self.assertEqual(read_lines(self.path(MERGED)), single)
            self.ardonel("verify", self.path(MERGED))


class MergeTest(RunFolderTest):

    def setUp(self):
        RunFolderTest.setUp(self)
        self.spills = self.generate(spills=10)
        self.pristine = os.path.join(self.folder, os.pardir, os.path.basename(self.folder)
                                     + "-shards")
        os.mkdir(self.pristine)
        self.addCleanup(shutil.rmtree, self.pristine)
        for shard in range(SHARDS):
            output = self.digitize(self.spills, "shard.%d.jsonl" % shard, "--shard",
                                   "%d/%d" % (shard, SHARDS))
            for name in (output, output + ".manifest.json"):
                shutil.copy(name, self.pristine)

    def shard(self, given):
        return self.path(given if isinstance(given, str) else "shard.%d.jsonl" % given)

    def merge(self, given, *options, **keywords):
        return self.ardonel("merge", "-o", self.path(MERGED),
                            *([self.shard(name) for name in given] + list(options)), **keywords)

    def test_sets_that_are_not_one_run_are_refused_before_anything_is_written(self):
        failures = []
        for refusal in REFUSALS:
            try:
                self.check_refusal(refusal)
            except AssertionError as error:
                failures.append("%s: %s" % (refusal.name, error))
        self.assertEqual(failures, [], "\n".join(failures))

    def check_refusal(self, refusal):
        self.restore_shards()
        if refusal.prepare:
            refusal.prepare(self)
        with open(self.path(MERGED), "wb") as stream:
            stream.write(b"an earlier merge\n")
        before = self.files()
        _, errors = self.merge(refusal.given, status=2)
        message = refusal.message.replace("%s", self.shard(1)).replace(
            "{absent.jsonl}", self.shard("absent.jsonl"))
        self.assertIn(message, errors)
        self.assertEqual(len(errors.splitlines()), 1, errors)
        self.assertEqual(self.files(), before)
        self.assertEqual(read_lines(self.path(MERGED)), [b"an earlier merge"])

    def restore_shards(self):
        """Every file but the input goes, and the good shards come back as
        they were made, as a refusal's preparation may have changed them."""
        for name in self.files():
            if name != "spills.jsonl":
                os.remove(self.path(name))
        for name in os.listdir(self.pristine):
            shutil.copy(os.path.join(self.pristine, name), self.folder)

    def test_shards_in_any_order_give_one_runs_bytes_and_its_manifest(self):
        single = self.digitize(self.spills, "single.jsonl", "--summary-json",
                               self.path("single.json"))
        self.merge([2, 0, 1], "--summary-json", self.path("summary.json"))
        with open(single, "rb") as stream:
            expected = stream.read()
        with open(self.path(MERGED), "rb") as stream:
            merged = stream.read()
        self.assertTrue(merged == expected, "the merged bytes differ from one run's")
        manifest = json_file(self.path(MERGED) + ".manifest.json")
        one_run = json_file(single + ".manifest.json")
        for member in OF_THE_RUN:
            self.assertEqual(manifest[member], one_run[member], member)
        self.assertEqual(manifest["shard"], {"index": 0, "count": 1})
        self.assertEqual(manifest["spills"], {"first": 0, "step": 1, "count": 10})
        self.assertEqual(manifest["output"], {
            "path": self.path(MERGED), "lines": 10, "size": len(merged),
            "sha256": hashlib.sha256(merged).hexdigest()})
        shard_outputs = [json_file(self.shard(k) + ".manifest.json")["output"]
                         for k in range(SHARDS)]
        self.assertEqual(manifest["shards"], [dict(output, exit_status=0)
                                              for output in shard_outputs])
        summary = json_file(self.path("summary.json"))
        self.assertEqual(summary["manifest"], manifest)
        self.assert_same_counts(summary, json_file(self.path("single.json")))

    def assert_same_counts(self, summary, expected):
        for name in COUNTS:
            self.assertEqual(summary.get(name), expected.get(name), name)

    def test_recorded_errors_and_blank_lines_of_the_shards_add_up(self):
        lines = read_lines(self.spills)
        with open(self.path("bad.jsonl"), "wb") as stream:
            stream.write(b"\n".join(lines[:3] + [b"not JSON", b"", lines[3], b"[1]", b"", b""]
                                    + lines[4:] + [b"not JSON either"]) + b"\n\n")
        bad = self.path("bad.jsonl")
        self.digitize(bad, "single.jsonl", "--summary-json", self.path("single.json"), status=3)
        # The bad lines are the spills 3, 5 and 12: none in shard 2 of 4.
        statuses = [3, 3, 0, 3]
        shards = [self.digitize(bad, "bad.%d.jsonl" % k, "--shard", "%d/4" % k, status=status)
                  for k, status in enumerate(statuses)]
        self.ardonel("merge", "-o", self.path(MERGED), "--summary-json",
                     self.path("summary.json"), *shards)
        single = json_file(self.path("single.json"))
        self.assertEqual((single["blank_lines"], single["spills_with_errors"]), (4, 3))
        self.assert_same_counts(json_file(self.path("summary.json")), single)
        manifest = json_file(self.path(MERGED) + ".manifest.json")
        self.assertEqual(manifest["exit_status"], 3)
        self.assertEqual([shard["exit_status"] for shard in manifest["shards"]], statuses)
        self.assertEqual(read_lines(self.path(MERGED)), read_lines(self.path("single.jsonl")))

    def test_files_without_manifests_merge_in_the_order_given_only_when_asked(self):
        shutil.copy(self.shard(0), self.path("a.jsonl"))
        shutil.copy(self.shard(1), self.path("b.jsonl"))
        shutil.copy(self.shard(2), self.path("c.jsonl"))
        with open(self.path(MERGED + ".manifest.json"), "w") as stream:
            stream.write("{}")
        names = [self.path(name) for name in ("a.jsonl", "b.jsonl", "c.jsonl")]
        self.ardonel("merge", "-o", self.path(MERGED), "--without-manifests", *names)
        self.assertEqual(read_lines(self.path(MERGED)),
                         read_lines(self.digitize(self.spills, "single.jsonl")))
        # The manifest of the file it replaced is gone: nothing describes it.
        self.assertFalse(os.path.exists(self.path(MERGED + ".manifest.json")))
        _, errors = self.ardonel("merge", "-o", self.path("other.jsonl"), "--without-manifests",
                                 "--summary-json", self.path("summary.json"), *names, status=2)
        self.assertIn("--summary-json needs the shards' manifests", errors)

    def test_shards_read_through_pipes_merge_by_the_digest_of_the_input(self):
        piped("piped.1.jsonl", 1, None)(self)
        self.merge([0, "piped.1.jsonl", 2])
        self.assertEqual(read_lines(self.path(MERGED)),
                         read_lines(self.digitize(self.spills, "single.jsonl")))

    def test_compressed_shards_are_checked_by_their_own_bytes(self):
        shards = [self.digitize(self.spills, "z.%d.jsonl.gz" % k, "--shard", "%d/2" % k)
                  for k in range(2)]
        self.ardonel("merge", "-o", self.path(MERGED), shards[1], shards[0])
        self.assertEqual(read_lines(self.path(MERGED)),
                         read_lines(self.digitize(self.spills, "single.jsonl")))
        with open(shards[1], "r+b") as stream:
            stream.truncate(os.path.getsize(shards[1]) - 1)
        _, errors = self.ardonel("merge", "-o", self.path("again.jsonl"), *shards, status=2)
        self.assertIn("is cut short", errors)


if __name__ == "__main__":
    unittest.main()
