"""The run control's packages import only the layers below them: the
modules at the top serve every package, input/ reads, output/ writes with
what input/ knows of files, parallel/, batch/ and kl/ use both, commands/
uses them all, and only the command line reaches into commands/. An import
against the layers (output/ reading KL digits, say) names the module and
what it imports."""
from __future__ import absolute_import

import ast
import os
import unittest

from runcontrol_support import REPOSITORY

PACKAGE = os.path.join(REPOSITORY, "src", "runcontrol", "ardonel_run")
# The parts of the package, each with the parts its modules may import; the
# modules at the top (but the command line) form the part "top".
BELOW = {
    "top": set(),
    "input": {"top"},
    "output": {"top", "input"},
    "parallel": {"top", "input", "output"},
    "batch": {"top", "input", "output"},
    "kl": {"top", "input", "output"},
    "commands": {"top", "input", "output", "parallel", "batch", "kl"},
}
COMMAND_LINE = ("command_line.py", "__main__.py")


def part_of(module_name):
    """The part of ardonel_run.a[.b]: the subpackage a, or "top"."""
    first = module_name.split(".")[1]
    return first if first in BELOW else "top"


def imported_modules(path):
    """Every ardonel_run module that the source at path imports, at its top
    or inside a function."""
    with open(path) as stream:
        tree = ast.parse(stream.read(), path)
    for node in ast.walk(tree):
        if isinstance(node, ast.ImportFrom) and node.module and node.level == 0:
            if node.module == "ardonel_run":
                for alias in node.names:
                    yield "ardonel_run." + alias.name
            elif node.module.startswith("ardonel_run."):
                yield node.module
        elif isinstance(node, ast.Import):
            for alias in node.names:
                if alias.name.startswith("ardonel_run."):
                    yield alias.name


def package_sources():
    """(part, path relative to the package) of every module of the package."""
    for folder, _, names in os.walk(PACKAGE):
        relative = os.path.relpath(folder, PACKAGE)
        for name in sorted(names):
            if name.endswith(".py"):
                yield ("top" if relative == "." else relative.split(os.sep)[0],
                       os.path.normpath(os.path.join(relative, name)))


class PackageLayoutTest(unittest.TestCase):

    def test_each_part_imports_only_the_parts_below_it(self):
        sources = list(package_sources())
        self.assertEqual(sorted(set(part for part, _ in sources)), sorted(BELOW))
        against = []
        for part, path in sources:
            if path in COMMAND_LINE:
                continue
            for module in imported_modules(os.path.join(PACKAGE, path)):
                imported = part_of(module)
                if imported != part and imported not in BELOW[part]:
                    against.append("%s imports %s" % (path, module))
        self.assertEqual(against, [])

    def test_the_parts_of_modules_and_of_imports(self):
        cases = [("ardonel_run.kl.geometry", "kl"), ("ardonel_run.spill_seeds", "top"),
                 ("ardonel_run.commands", "commands"), ("ardonel_run.output.run_manifest", "output")]
        for module, part in cases:
            self.assertEqual(part_of(module), part, module)
        source = os.path.join(PACKAGE, "commands", "plot.py")
        self.assertIn("ardonel_run.kl.digit_plot", set(imported_modules(source)))


if __name__ == "__main__":
    unittest.main()
