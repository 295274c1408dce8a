"""./ardonel generate: simulated spills of KL hits for a geometry, for demos,
tests and benchmarks. The same seed gives the same bytes under Python 2.7 and
3: only random() of the Mersenne Twister is drawn, and every number is
rounded through the same printf formats."""
from __future__ import absolute_import, division

import json
import math
import random

from ardonel_run.atomic_output import AtomicOutput
from ardonel_run.compat import to_bytes
from ardonel_run.kl_geometry import kl_cells
from ardonel_run.output_clashes import refuse_clashes

SHOWER_SPREAD_CELLS = 1.5
ENTRY_SPREAD_MM = 20.0
ENERGY_SHAPE = 4  # a gamma distribution of mean 10 MeV, about a MIP's deposit
ENERGY_SCALE_MEV = 2.5


def _rounded(value, digits=3):
    return float("%.*f" % (digits, value))


class SpillGenerator(object):
    """Events of a particle entering the KL at a random cell and place along
    it, leaving hits in that cell and its neighbours."""

    def __init__(self, geometry_path, seed):
        self._cells = sorted(kl_cells(geometry_path), key=lambda cell: cell.centre[1])
        self._random = random.Random(seed)

    def spill(self, spill_number, events, hits):
        """A spill document of events events of hits KL hits each."""
        return {"run_number": 1, "spill_number": spill_number,
                "mc_events": [{"kl_hits": self._event(hits)} for _ in range(events)]}

    def _event(self, hits):
        centre = self._index_below(len(self._cells))
        low, high = self._cells[centre].pmt_x
        entry_x = low + (high - low) * self._random.random()
        start_time = 10.0 + 5.0 * self._random.random()
        return [self._hit(centre, entry_x, start_time) for _ in range(hits)]

    def _hit(self, centre, entry_x, start_time):
        cell = self._cells[self._shower_cell(centre)]
        low, high = sorted(cell.pmt_x)
        x = min(max(entry_x + ENTRY_SPREAD_MM * self._gauss(), low + 1.0), high - 1.0)
        # Drawn in this order: energy, time, momentum.
        energy = self._energy()
        time = start_time + 0.5 * abs(self._gauss())
        momentum = 200.0 + 200.0 * self._random.random()
        return {"channel_id": {"cell": cell.number},
                "energy_deposited": _rounded(energy, 4),
                "time": _rounded(time),
                "momentum": {"x": 0.0, "y": 0.0, "z": _rounded(momentum)},
                "position": {"x": _rounded(x), "y": cell.centre[1], "z": cell.centre[2]}}

    def _shower_cell(self, centre):
        """A cell near centre; the shower's spread is drawn again when it
        leaves the calorimeter, so the edge cells do not collect its tail."""
        while True:
            cell = centre + int(math.floor(SHOWER_SPREAD_CELLS * self._gauss() + 0.5))
            if 0 <= cell < len(self._cells):
                return cell

    def _index_below(self, count):
        return min(int(self._random.random() * count), count - 1)

    def _gauss(self):
        # Box-Muller from two uniform draws; 1 - random() is never zero.
        radius = math.sqrt(-2.0 * math.log(1.0 - self._random.random()))
        return radius * math.cos(2.0 * math.pi * self._random.random())

    def _energy(self):
        product = 1.0
        for _ in range(ENERGY_SHAPE):
            product *= 1.0 - self._random.random()
        return -ENERGY_SCALE_MEV * math.log(product)


def write_spills(output_path, geometry_path, spills, events, hits, seed):
    """Writes spills generated spills as JSON lines to output_path."""
    refuse_clashes([("geometry", geometry_path)], [("output", output_path)])
    generator = SpillGenerator(geometry_path, seed)
    with AtomicOutput(output_path) as output:
        for number in range(spills):
            document = generator.spill(number, events, hits)
            output.write(to_bytes(json.dumps(document, sort_keys=True, separators=(",", ":"))))
            output.write(b"\n")
