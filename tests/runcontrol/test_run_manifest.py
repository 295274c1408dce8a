"""The manifest beside a run's output: what it says of a plain run, a shard,
a range, standard input, compressed files and workers, checked against the
files themselves; none for standard output; the summary's shard, seed,
input and blank lines."""
from __future__ import absolute_import

import bz2
import gzip
import hashlib
import io
import json
import os
import platform
import unittest

from ardonel_run.kl.datacards import SHIPPED_DATACARDS, SHIPPED_GEOMETRY, load_datacards
from ardonel_run.spill_seeds import DEFAULT_RUN_SEED
from runcontrol_support import RunFolderTest, read_lines

# What differs between two runs of the same work with other --jobs.
OF_THE_RUN_ITSELF = ("jobs",)
TIMINGS = ("wall_time_s", "spills_per_second")


def file_sha256(path):
    with open(path, "rb") as stream:
        return hashlib.sha256(stream.read()).hexdigest()


def json_file(path):
    with io.open(path, encoding="utf-8") as stream:
        return json.load(stream)


def without(document, names):
    return dict((name, value) for name, value in document.items() if name not in names)


class ManifestTest(RunFolderTest):

    def manifest(self, output):
        return json_file(output + ".manifest.json")

    def assert_describes_output(self, manifest, output, lines):
        self.assertEqual(manifest["output"], {"path": os.path.abspath(output), "lines": lines,
                                              "size": os.path.getsize(output),
                                              "sha256": file_sha256(output)})

    def assert_describes_input(self, manifest, path):
        self.assertEqual(manifest["input"], {"path": os.path.abspath(path),
                                             "size": os.path.getsize(path),
                                             "sha256": file_sha256(path), "whole": True})

    def test_a_plain_run_names_what_made_its_output_and_what_it_holds(self):
        from ardonel_run.version import program_version
        spills = self.generate(spills=12)
        output = self.digitize(spills, "digits.jsonl", "--set", "KLpmtGain=2500",
                               "--summary-json", self.path("summary.json"))
        manifest = self.manifest(output)
        self.assertEqual(manifest["manifest"], 2)
        self.assertEqual(manifest["version"], program_version())
        self.assertTrue(manifest["interpreter"].endswith(" " + platform.python_version()))
        self.assertEqual(manifest["shard"], {"index": 0, "count": 1})
        self.assertEqual(manifest["seed"], DEFAULT_RUN_SEED)
        self.assertEqual(manifest["range"], {"first": 0, "count": None})
        self.assertEqual(manifest["spills"], {"first": 0, "step": 1, "count": 12})
        self.assert_describes_input(manifest, spills)
        datacards = load_datacards(SHIPPED_DATACARDS, settings=[("KLpmtGain", 2500)])
        self.assertEqual(manifest["datacards"], datacards)
        self.assertEqual(manifest["geometry"], {"path": SHIPPED_GEOMETRY,
                                                "sha256": file_sha256(SHIPPED_GEOMETRY)})
        self.assertIsNone(manifest["calibration"])
        self.assertEqual(manifest["members"], {"drop": [], "keep": []})
        self.assert_describes_output(manifest, output, 12)
        self.assertEqual(manifest["exit_status"], 0)
        summary = json_file(self.path("summary.json"))
        self.assertEqual(summary["manifest"], manifest)
        self.assertEqual(manifest["summary"], without(summary, ["manifest"]))
        self.assertEqual((summary["spills"], summary["shard"], summary["seed"]),
                         (12, {"index": 0, "count": 1}, DEFAULT_RUN_SEED))
        self.assertEqual(summary["input"], manifest["input"])

    def test_the_calibration_file_is_named_with_the_digest_of_its_bytes(self):
        spills = self.generate(spills=3)
        calibration = self.path("calibration.json")
        with open(calibration, "wb") as stream:
            stream.write(b'{"channels": []}\n')
        output = self.digitize(spills, "digits.jsonl", "--set",
                               "KLcalibrationFilename=" + calibration)
        self.assertEqual(self.manifest(output)["calibration"],
                         {"path": calibration, "sha256": file_sha256(calibration)})

    def test_a_shard_of_a_range_names_the_spills_it_covers_and_the_whole_input(self):
        spills = self.generate(spills=20)
        output = self.digitize(spills, "shard.jsonl", "--shard", "1/3", "--first", "2",
                               "--count", "10", "--drop", "mc_events", "--seed", "7")
        manifest = self.manifest(output)
        # Spills 2 to 11, of which 3, 6 and 9.
        self.assertEqual(manifest["spills"], {"first": 3, "step": 3, "count": 3})
        self.assertEqual(manifest["range"], {"first": 2, "count": 10})
        self.assertEqual((manifest["shard"], manifest["seed"]), ({"index": 1, "count": 3}, 7))
        self.assertEqual(manifest["members"], {"drop": ["mc_events"], "keep": []})
        # Read only to spill 12, hashed to the file's end all the same.
        self.assert_describes_input(manifest, spills)
        self.assert_describes_output(manifest, output, 3)
        self.assertEqual(manifest["summary"]["range"], "digitized spills 2 to 11 of the input")

    def test_standard_input_is_hashed_as_far_as_it_was_read(self):
        spills = self.generate(spills=6)
        with open(spills, "rb") as stream:
            text = stream.read()
        output = self.digitize("-", "digits.jsonl", stdin=text)
        self.assertEqual(self.manifest(output)["input"], {
            "path": "-", "size": len(text), "sha256": hashlib.sha256(text).hexdigest(),
            "whole": True})
        piped = self.digitize("-", "two.jsonl", "--count", "2", stdin=text)
        recorded = self.manifest(piped)["input"]
        self.assertFalse(recorded["whole"])
        self.assertEqual(recorded["sha256"], hashlib.sha256(text[:recorded["size"]]).hexdigest())
        self.assertLessEqual(len(b"\n".join(text.splitlines()[:3])), recorded["size"])

    def test_compressed_files_are_hashed_as_they_lie_on_disk(self):
        spills = self.generate(spills=8)
        compressed = self.path("spills.jsonl.gz")
        with open(spills, "rb") as plain:
            with gzip.open(compressed, "wb") as stream:
                stream.write(plain.read())
        output = self.digitize(compressed, "digits.jsonl.bz2")
        manifest = self.manifest(output)
        self.assert_describes_input(manifest, compressed)
        self.assert_describes_output(manifest, output, 8)
        with open(output, "rb") as stream:
            self.assertEqual(len(bz2.decompress(stream.read()).splitlines()), 8)

    def test_workers_give_the_manifest_of_one_job_but_for_the_job_count(self):
        spills = self.generate(spills=15)
        manifests = {}
        for jobs in ("1", "3"):
            manifests[jobs] = self.manifest(self.digitize(spills, "digits.jsonl", "--jobs", jobs))
        self.assertEqual((manifests["1"]["jobs"], manifests["3"]["jobs"]), (1, 3))
        one, three = (without(manifests[jobs], OF_THE_RUN_ITSELF + ("summary",))
                      for jobs in ("1", "3"))
        self.assertEqual(one, three)
        self.assertEqual(without(manifests["1"]["summary"], TIMINGS),
                         without(manifests["3"]["summary"], TIMINGS))

    def test_standard_output_gets_no_manifest_and_a_stale_one_is_replaced(self):
        spills = self.generate(spills=4)
        output, _ = self.ardonel("digitize", spills, "-o", "-", "--quiet", "--summary-json",
                                 "summary.json", cwd=self.folder)
        self.assertEqual(len(output.splitlines()), 4)
        self.assertEqual(self.files(), ["spills.jsonl", "summary.json"])
        self.assertEqual(json_file(self.path("summary.json"))["manifest"]["output"],
                         {"path": "-", "lines": 4, "size": len(output), "sha256": None})
        os.remove(self.path("summary.json"))
        with open(self.path("digits.jsonl.manifest.json"), "w") as stream:
            stream.write("{}")
        written = self.digitize(spills, "digits.jsonl")
        self.assert_describes_output(self.manifest(written), written, 4)


class BlankLineTest(RunFolderTest):
    """Each blank line is counted by one shard: the one that takes the spill
    after it, so the shards' counts add up to one run's."""

    def test_the_shards_count_each_blank_line_once(self):
        lines = read_lines(self.generate(spills=7))
        text = (b"\n\n" + lines[0] + b"\n\n" + b"\n".join(lines[1:4]) + b"\n \n\n"
                + b"\n".join(lines[4:]) + b"\n\n\n")
        with open(self.path("gaps.jsonl"), "wb") as stream:
            stream.write(text)
        whole = self.summary(["--summary-json"])
        self.assertEqual(whole, len([line for line in text.split(b"\n")[:-1]
                                     if not line.strip()]))
        for count in (2, 3, 7, 9):
            shards = [self.summary(["--shard", "%d/%d" % (k, count), "--summary-json"])
                      for k in range(count)]
            self.assertEqual(sum(shards), whole, count)
        ranged = [self.summary(["--first", "2", "--count", "3", "--shard", "%d/2" % k,
                                "--summary-json"]) for k in range(2)]
        self.assertEqual(sum(ranged), self.summary(["--first", "2", "--count", "3",
                                                     "--summary-json"]))

    def summary(self, options):
        path = self.path("summary.json")
        self.digitize(self.path("gaps.jsonl"), "digits.jsonl", *(options + [path]))
        return json_file(path)["blank_lines"]


if __name__ == "__main__":
    unittest.main()
