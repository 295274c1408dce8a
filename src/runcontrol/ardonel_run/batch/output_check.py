"""Whether an output in a run folder, a shard's or the merged one, is the
run's own and whole: its manifest describes the run, and the file is what
its manifest says."""
from __future__ import absolute_import

import os

from ardonel_run.batch.batch_run import manifest_path
from ardonel_run.batch.run_identity import foreign_reason
from ardonel_run.input.json_members import DIGEST, OPTIONAL, Record, check_members, integer
from ardonel_run.input.strict_json import read_json_object
from ardonel_run.run_errors import UsageError

# Digitize's exit statuses that leave a complete output.
FINISHED_EXIT_STATUSES = (0, 3)
# What status reads of a manifest.
VOUCHING = Record([("output", Record([("lines", integer(0)), ("size", integer(0)),
                                      ("sha256", DIGEST)])),
                   ("exit_status", integer(0, 255), OPTIONAL)])
FOREIGN = "a foreign file"


def read_manifest(path):
    """The manifest's object; None when there is no file; UsageError when
    it cannot be read or is not a manifest, naming the member."""
    if not os.path.lexists(path):
        return None
    manifest = read_json_object(path, "manifest")
    check_members(manifest, VOUCHING, "manifest", path)
    return manifest


class OutputCheck(object):
    """Whether an output of the run is its own and whole: its manifest
    must describe this run (its identity, its shard) and the file must be
    what the manifest says, byte for byte."""

    def __init__(self, run, verification):
        self._run = run
        self._verification = verification

    def __call__(self, output, shard=None):
        """(whether anything of the output is there, what is wrong with it
        or None when its manifest vouches for it, the manifest); shard None
        for the merged output."""
        try:
            manifest = read_manifest(manifest_path(output))
        except UsageError as error:
            return True, "its manifest cannot be read: %s" % error, None
        present = os.path.exists(output)
        if manifest is None:
            return present, "it has no manifest" if present else "no output", None
        if not present:
            return True, "its manifest is there, its output %s is not" % output, manifest
        foreign = foreign_reason(self._run.identity, manifest, shard, self._run.shard_count)
        if foreign is not None:
            return True, "%s, not of this run: %s" % (FOREIGN, foreign), manifest
        difference = self._verification.difference(output, manifest["output"])
        if difference is not None:
            return True, difference, manifest
        if manifest.get("exit_status", 0) not in FINISHED_EXIT_STATUSES:
            return True, "its manifest records exit status %s" % manifest.get("exit_status"), \
                manifest
        return True, None, manifest
