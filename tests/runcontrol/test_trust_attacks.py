"""What a hostile folder, a hand-edited run or a careless user can do to a
run, one row each: the reproducer, the exit status, the message and the
files left, with the machinery of the bad-input rows. Grouped by what the
attack goes for."""
from __future__ import absolute_import

import unittest

from test_bad_inputs import RowRunner

# Planted links, and outputs that resolve into a stream or a device.
TURNED_OUTPUTS = [
]

# Manifests that must tell runs apart, and hand-edited manifests and run folders.
MANIFESTS_AND_RUN_FOLDERS = [
]

# Readers that take only what they can hold: compressed, duplicated, unbounded.
STRICT_READERS = [
]

# Datacards of a whole chain, and inputs no detector can give.
SHARED_DATACARDS_AND_SANITY = [
]

# The log a failed run leaves.
LOGS = [
]

# One manner for every subcommand.
SUBCOMMAND_MANNERS = [
]


class TrustAttackTest(RowRunner):
    """One test per group of rows."""

    def test_turned_outputs(self):
        self.run_rows(TURNED_OUTPUTS)

    def test_manifests_and_run_folders(self):
        self.run_rows(MANIFESTS_AND_RUN_FOLDERS)

    def test_strict_readers(self):
        self.run_rows(STRICT_READERS)

    def test_shared_datacards_and_sanity(self):
        self.run_rows(SHARED_DATACARDS_AND_SANITY)

    def test_logs(self):
        self.run_rows(LOGS)

    def test_subcommand_manners(self):
        self.run_rows(SUBCOMMAND_MANNERS)


if __name__ == "__main__":
    unittest.main()
