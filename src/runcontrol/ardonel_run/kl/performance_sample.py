"""What the calorimeter's performance is measured from: the reconstructed KL
cells of a file of spills (recon_events[i].kl_event.kl_cells.kl) beside the
hits that made them (mc_events[i].kl_hits), event by event.

The true energy of an event is the sum of its deposits, the generated one of
a scan made with generate --energy; the true place of a cell is the
energy-weighted place of its deposits along the cell, from its middle toward
PMT 0, the sign of the reconstruction's along_ratio and along_time."""
from __future__ import absolute_import, division

import collections
import json

from ardonel_run.input.spill_source import open_input
from ardonel_run.kl.geometry import cell_length
from ardonel_run.run_errors import UsageError

# One cell of one event: its deposit (MeV) and true place (mm), and what the
# reconstruction made of it: its energy, the places from the charge ratio
# and from the time (None when it gives none) and the PMTs it used.
CellRecord = collections.namedtuple("CellRecord", ["cell", "deposit", "place", "energy",
                                                   "along_ratio", "along_time", "pmts"])
# One event: its true energy, the sum of its reconstructed cells, and
# whether every one of them was reconstructed from both PMTs.
EventRecord = collections.namedtuple("EventRecord", ["deposit", "energy", "both_pmts"])


class PerformanceSample(object):
    """The cells and events of a file of reconstructed spills."""

    def __init__(self, cells):
        self._axes = dict((cell.number, _axis(cell)) for cell in cells)
        self.cells = []
        self.events = []
        self.spills = 0

    def add_spill(self, document):
        self.spills += 1
        simulated = document.get("mc_events") or []
        for index, recon in enumerate(document.get("recon_events") or []):
            hits = simulated[index].get("kl_hits", []) if index < len(simulated) else []
            self._add_event(hits, _reconstructed_cells(recon))

    def _add_event(self, hits, reconstructed):
        deposits = collections.OrderedDict()
        for hit in hits:
            number = hit["channel_id"]["cell"]
            energy, weighted = deposits.get(number, (0.0, 0.0))
            along = self._along(number, hit["position"])
            deposits[number] = (energy + hit["energy_deposited"],
                                weighted + hit["energy_deposited"] * along)
        total = sum(energy for energy, _ in deposits.values())
        if total <= 0:
            return
        found = 0.0
        both_pmts = True
        for cell in reconstructed:
            if cell.get("noise_only") or cell["cell"] not in deposits:
                continue
            found += cell["energy"]
            both_pmts = both_pmts and cell.get("pmts", 2) == 2
            energy, weighted = deposits[cell["cell"]]
            if energy > 0 and not cell.get("saturated"):
                self.cells.append(CellRecord(cell["cell"], energy, weighted / energy,
                                             cell["energy"], cell.get("along_ratio"),
                                             cell.get("along_time"), cell.get("pmts", 2)))
        self.events.append(EventRecord(total, found, both_pmts))

    def _along(self, number, position):
        middle, toward_pmt0 = self._axes[number]
        return sum((position[axis] - centre) * unit
                   for axis, centre, unit in zip("xyz", middle, toward_pmt0))


def _axis(cell):
    """(the middle between the PMTs, the unit vector toward PMT 0)."""
    pmt0, pmt1 = cell.pmts
    length = cell_length(cell)
    return ([(a + b) / 2 for a, b in zip(pmt0, pmt1)],
            [(a - b) / length for a, b in zip(pmt0, pmt1)])


def _reconstructed_cells(recon):
    try:
        return recon["kl_event"]["kl_cells"]["kl"]
    except (KeyError, TypeError):
        return []


def read_performance_sample(path, cells):
    """The PerformanceSample of the file at path ("-": standard input)."""
    sample = PerformanceSample(cells)
    lines, _ = open_input(path, "cells")
    for number, line in enumerate(lines):
        if not line.strip():
            continue
        try:
            sample.add_spill(json.loads(line.decode("utf-8")))
        except ValueError as error:
            raise UsageError("cells %s, line %d: not JSON: %s" % (path, number + 1, error))
        except (KeyError, TypeError, AttributeError) as error:
            raise UsageError("cells %s, line %d: no KL cells or hits of the reconstruction's "
                             "form (%s)" % (path, number + 1, error))
    if not sample.cells:
        raise UsageError("cells %s holds no reconstructed KL cell with a deposit: draw the "
                         "performance from the output of digitize --reconstruct or "
                         "reconstruct, of spills with their hits" % path)
    return sample
