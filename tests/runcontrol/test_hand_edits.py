"""Manifests and run.json edited by hand, member by member: each member of a
real shard's manifest and of a real run.json deleted, set to null, to the
wrong type, to a list for an object and the other way round, negative and
huge. Merge, status and resume either take the edit or refuse it with a
UsageError that names the member; nothing else escapes, so the command line
never shows a traceback."""
from __future__ import absolute_import

import collections
import copy
import json
import os
import shutil
import unittest

from ardonel_run.batch.batch_run import RECORD_NAME, BatchRun
from ardonel_run.batch.job_scripts import JobScripts, module_search_path
from ardonel_run.batch.run_status import RunStatus
from ardonel_run.commands.merge import merge_shards
from ardonel_run.commands.status import StatusCommand
from ardonel_run.compat import text_types
from ardonel_run.run_errors import UsageError
from runcontrol_support import RunFolderTest, run_identity_of

SHARDS = 3
DELETED = object()


def members(document, path=()):
    """(path, value) of every member and list item inside document."""
    items = (document.items() if isinstance(document, dict) else
             enumerate(document) if isinstance(document, list) else [])
    for key, value in items:
        yield path + (key,), value
        for inner in members(value, path + (key,)):
            yield inner


def edits(value):
    """(what, the value put in its place) for a member holding value."""
    wrong_type = 7 if isinstance(value, text_types) or value is None else "seven"
    found = [("deleted", DELETED), ("null", None), ("of a wrong type", wrong_type),
             ("negative", -1), ("huge", 10 ** 9), ("far too large", 10 ** 20),
             ("true", True)]
    if isinstance(value, dict):
        found.append(("a list for an object", [value]))
    if isinstance(value, list):
        found.append(("an object for a list", {"0": value}))
    return [(what, edit) for what, edit in found if type(edit) != type(value) or edit != value]


def edited(document, path, edit):
    result = copy.deepcopy(document)
    inner = result
    for key in path[:-1]:
        inner = inner[key]
    if edit is DELETED:
        del inner[path[-1]]
    else:
        inner[path[-1]] = edit
    return result


def dotted(path):
    return "".join("[%d]" % key if isinstance(key, int) else "." + key for key in path)[1:]


def write_json(path, document):
    with open(path, "w") as stream:
        json.dump(document, stream, indent=2)


def read_json(path):
    with open(path) as stream:
        return json.load(stream, object_pairs_hook=collections.OrderedDict)


class HandEditTest(RunFolderTest):

    def check_edits(self, document, write, act):
        """Writes document with each edit of each member, then acts; the
        failures, each naming the member, the edit and what went wrong."""
        failures = []
        for path, value in list(members(document)):
            for what, edit in edits(value):
                write(edited(document, path, edit))
                name = dotted(path)
                try:
                    act()
                except UsageError as error:
                    message = str(error)
                    named = [str(key) for key in path if not isinstance(key, int)]
                    if not any(key in message for key in named) or "\n" in message:
                        failures.append("%s %s: %r names none of %s" % (name, what, message,
                                                                        named))
                except Exception as error:  # What would be a traceback.
                    failures.append("%s %s: %s: %s" % (name, what, type(error).__name__,
                                                       error))
        write(document)
        act()
        self.assertEqual(failures, [], "\n".join(failures))


class ManifestEditTest(HandEditTest):

    def test_each_member_of_a_shards_manifest_edited(self):
        spills = self.generate(spills=7)
        shards = [self.digitize(spills, "shard.%d.jsonl" % k, "--shard", "%d/%d" % (k, SHARDS))
                  for k in range(SHARDS)]
        manifest_path = shards[1] + ".manifest.json"
        manifest = read_json(manifest_path)
        merged = self.path("merged.jsonl")
        self.check_edits(manifest, lambda document: write_json(manifest_path, document),
                         lambda: merge_shards(shards, merged))


class RunRecordEditTest(HandEditTest):

    def test_each_member_of_a_run_record_edited(self):
        spills = self.generate(spills=4)
        run = BatchRun.new(self.path("digits.jsonl.run"), spills, self.path("digits.jsonl"),
                           2, [spills, "--seed", "4"],
                           {"cpus_per_task": 1, "partition": None, "time": None,
                            "account": None, "sbatch_options": []}, None)
        run.make_folders()
        run.add_submission([0, 1])
        run.record_jobs("41", "42")
        shard = self.digitize(spills, "shard.jsonl", "--shard", "0/2")
        run.record["identity"] = run_identity_of(shard)
        run.save()
        for name in (shard, shard + ".manifest.json"):
            shutil.copy(name, name.replace("shard.jsonl", "digits.jsonl.run/shard.000.jsonl"))
        record_path = os.path.join(run.folder, RECORD_NAME)
        record = read_json(record_path)

        def status_and_scripts():
            loaded = BatchRun.load(run.folder)
            status = RunStatus(loaded, {})
            StatusCommand(Folder(run.folder), None).lines(status)
            status.exit_status()
            JobScripts(loaded, module_search_path()).write()

        self.check_edits(record, lambda document: write_json(record_path, document),
                         status_and_scripts)


class Folder(object):
    """The options of ./ardonel status."""

    def __init__(self, run_folder):
        self.run_folder = run_folder


if __name__ == "__main__":
    unittest.main()
