"""scripts/check-layers: the checkout keeps to the layers of its
architecture page, and each way of leaving them is a finding."""
from __future__ import absolute_import

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

REPOSITORY = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                           os.pardir, os.pardir))
CHECK = os.path.join(REPOSITORY, "scripts", "check-layers")

ROWS = """\
| `base` | `src/base/` | |
| `top` | `src/top/`, `src/base/Entry.cc` | `base` |
"""
PAGE = """\
# Architecture

## Layers

| Layer | Holds | Uses |
|---|---|---|
%s
## Words
"""
FILES = {
    "src/base/Base.hh": "#pragma once\n#include <string>\n",
    "src/base/Entry.cc": '#include "top/Top.hh"\n',
    "src/top/Top.hh": '#include "base/Base.hh"\n',
}


def run_check(top):
    """(exit status, findings) of the check of the tree at top."""
    command = subprocess.Popen([sys.executable, CHECK, top], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    _, errors = command.communicate()
    return command.returncode, errors.decode("utf-8")


class CheckLayersTest(unittest.TestCase):

    def tree(self, rows=ROWS, files=None):
        """A checkout of the page with these rows and the files, FILES
        changed by files (None removes one)."""
        top = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, top)
        layout = dict(FILES)
        layout.update(files or {})
        layout["docs/architecture.md"] = PAGE % rows
        for path, text in layout.items():
            if text is None:
                continue
            os.makedirs(os.path.dirname(os.path.join(top, path)), exist_ok=True)
            with open(os.path.join(top, path), "w") as written:
                written.write(text)
        return top

    def test_this_checkout_keeps_to_its_layers(self):
        self.assertEqual(run_check(REPOSITORY), (0, ""))

    def test_a_tree_that_keeps_to_its_layers_has_no_finding(self):
        self.assertEqual(run_check(self.tree()), (0, ""))

    def test_each_way_out_of_the_layers_is_a_finding(self):
        cases = [
            ("an include upwards", None, {"src/base/Base.hh": '#include "top/Top.hh"\n'},
             "src/base/Base.hh:1: includes src/top/Top.hh of layer top, "
             "which layer base does not use"),
            ("a file of no layer", None, {"src/other/Other.cc": "\n"},
             "src/other/Other.cc: belongs to no layer"),
            ("an include of no file", None, {"src/top/Top.hh": '#include "base/Gone.hh"\n'},
             "includes base/Gone.hh, which is no file of src/"),
            ("a path that is gone", ROWS.replace("`src/base/Entry.cc`", "`src/base/Gone.cc`"),
             {}, "layer top holds src/base/Gone.cc, which does not exist"),
            ("a use that no include needs", None, {"src/top/Top.hh": "\n"},
             "layer top uses base, but none of its files includes one of base"),
            ("a use of a layer further down the table",
             "| `top` | `src/top/` | `base` |\n| `base` | `src/base/` | |\n",
             {"src/base/Entry.cc": None, "src/top/Top.hh": "\n"},
             "layer top uses base, which is no layer above it in the table"),
        ]
        for name, rows, files, finding in cases:
            status, findings = run_check(self.tree(rows or ROWS, files))
            self.assertEqual(status, 1, name)
            self.assertIn(finding, findings, name)


if __name__ == "__main__":
    unittest.main()
