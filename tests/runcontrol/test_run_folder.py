"""The run's own folder: in TMPDIR when it is set, else in the folder that
the tempfile module would choose, chosen as it chooses it (the first of
TEMP, TMP, the system's folders and the working folder where a file can be
written), for any environment; private to its user, and removed with all
it holds."""
from __future__ import absolute_import

import json
import os
import stat
import subprocess
import sys

from ardonel_run.commands.run_folder import RunFolder, removed_tree
from runcontrol_support import RunFolderTest

# Prints the run's choice and the tempfile module's, each in a process of
# its own (tempfile keeps its first choice); "told", the run's where the
# process told tempfile its folder.
CHOSEN = """\
import json, sys
if sys.argv[1] == "told":
    import tempfile
    tempfile.tempdir = sys.argv[2]
if sys.argv[1] in ("run", "told"):
    from ardonel_run.commands.run_folder import temporary_folder
    try:
        chosen = temporary_folder()
    except (IOError, OSError) as error:
        chosen = [error.errno, error.strerror]
else:
    import tempfile
    chosen = tempfile.gettempdir()
sys.stdout.write(json.dumps(chosen))
"""


class TemporaryFolderTest(RunFolderTest):

    def chosen(self, who, environment, told=None):
        variables = dict((name, value) for name, value in os.environ.items()
                         if name not in ("TMPDIR", "TEMP", "TMP"))
        variables.update(environment)
        output = subprocess.check_output([sys.executable, "-c", CHOSEN, who]
                                         + ([told] if told else []), env=variables,
                                         cwd=self.folder)
        return json.loads(output.decode("utf-8"))

    def test_the_folder_tempfile_would_choose(self):
        usable = self.path("usable")
        unwritable = self.path("unwritable")
        for folder in (usable, unwritable, self.path("usable/inner")):
            os.mkdir(folder)
        os.chmod(unwritable, stat.S_IRUSR | stat.S_IXUSR)
        self.addCleanup(os.chmod, unwritable, stat.S_IRWXU)
        missing = self.path("missing")
        environments = [{}, {"TEMP": usable}, {"TMP": usable}, {"TEMP": missing, "TMP": usable},
                        {"TEMP": "usable/inner"}, {"TMPDIR": "", "TEMP": usable},
                        {"TEMP": "", "TMP": usable}, {"TMPDIR": usable, "TEMP": missing}]
        if os.geteuid() != 0:  # root writes where its mode says it may not
            environments.append({"TEMP": unwritable, "TMP": usable})
        for environment in environments:
            self.assertEqual(self.chosen("run", environment),
                             self.chosen("tempfile", environment), environment)
        self.assertEqual(sorted(os.listdir(usable)), ["inner"])
        self.assertEqual(self.chosen("told", {"TEMP": usable}, told=missing), missing)


class RunFolderRemovalTest(RunFolderTest):

    def test_private_to_its_user_and_removed_with_all_it_holds(self):
        os.environ["TMPDIR"] = self.folder
        self.addCleanup(os.environ.pop, "TMPDIR")
        kept = self.write("kept", "not the run's")
        with RunFolder() as folder:
            self.assertEqual(os.path.dirname(folder.path), self.folder)
            self.assertTrue(os.path.basename(folder.path).startswith("ardonel-run-"))
            self.assertEqual(stat.S_IMODE(os.stat(folder.path).st_mode) & 0o077, 0)
            folder.write("geometry.json", b"{}")
            spool = folder.make_folder("spool")
            with open(os.path.join(spool, "chunk"), "wb") as chunk:
                chunk.write(b"x")
            os.symlink(self.folder, os.path.join(spool, "link"))
        self.assertEqual(os.listdir(self.folder), [os.path.basename(kept)])
        removed_tree(self.path("never made"))
