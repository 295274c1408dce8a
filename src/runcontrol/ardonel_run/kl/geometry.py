"""The KL cells of a geometry file, as the spill generator, the check and the
plots need them."""
from __future__ import absolute_import, division

import collections
import math

from ardonel_run.input.strict_json import read_json_object
from ardonel_run.run_errors import UsageError

# A cell's number, the global position of its centre, the global x of its two
# photomultipliers, and their global positions (mm).
KLCell = collections.namedtuple("KLCell", ["number", "centre", "pmt_x", "pmts"])


def _sum(a, b):
    return [x + y for x, y in zip(a, b)]


def _modules(module, parent_position):
    """(module, global position) of module and every module below it."""
    position = _sum(parent_position, module.get("position", [0.0, 0.0, 0.0]))
    yield module, position
    for child in module.get("modules", []):
        for found in _modules(child, position):
            yield found


def kl_cells(path):
    """The cells of the geometry file at path: its modules whose
    "SensitiveDetector" is "KL" and whose "Cell" is an integer, in file
    order."""
    cells = []
    document = read_json_object(path, "geometry", streams=True)
    for module, position in _modules(document, [0.0, 0.0, 0.0]):
        properties = module.get("properties", {})
        cell = properties.get("Cell")
        if properties.get("SensitiveDetector") != "KL" or not _is_int(cell):
            continue
        try:
            pmts = tuple(_sum(position, properties[name]) for name in ("Pmt1Pos", "Pmt2Pos"))
        except (KeyError, TypeError):
            raise UsageError("geometry %s: KL cell %d has no Pmt1Pos and Pmt2Pos" % (path, cell))
        if any(len(pmt) != 3 for pmt in pmts):
            raise UsageError("geometry %s: KL cell %d has no Pmt1Pos and Pmt2Pos" % (path, cell))
        cells.append(KLCell(cell, position, (pmts[0][0], pmts[1][0]), pmts))
    if not cells:
        raise UsageError("geometry %s holds no KL cells" % path)
    return cells


def distance(a, b):
    return math.sqrt(sum((x - y) ** 2 for x, y in zip(a, b)))


def cell_length(cell):
    """The distance between a cell's two photomultipliers (mm)."""
    return distance(*cell.pmts)


def _is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)
