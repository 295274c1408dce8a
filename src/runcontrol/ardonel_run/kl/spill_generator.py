"""./ardonel generate: simulated spills of KL hits for a geometry, for demos,
tests, benchmarks and calorimeter studies. The same seed gives the same bytes
under Python 2.7 and 3: only random() of the Mersenne Twister is drawn, and
every number is rounded through the same printf formats or counted in whole
units."""
from __future__ import absolute_import, division

import json
import math
import random

from ardonel_run.compat import to_bytes
from ardonel_run.kl.geometry import cell_length, kl_cells
from ardonel_run.output.atomic_output import AtomicOutput
from ardonel_run.output.output_clashes import refuse_clashes
from ardonel_run.run_errors import UsageError

SHOWER_SPREAD_CELLS = 1.5
ENTRY_SPREAD_MM = 20.0
ENERGY_SHAPE = 4  # a gamma distribution of mean 10 MeV, about a MIP's deposit
ENERGY_SCALE_MEV = 2.5
# A fixed event energy is shared among its hits in whole units of 0.1 keV,
# the precision the hits are written with, so that they add up to it exactly.
ENERGY_UNITS_PER_MEV = 10000


def _rounded(value, digits=3):
    return float("%.*f" % (digits, value))


class SpillGenerator(object):
    """Events of a particle entering the KL at a random cell and place along
    it, leaving hits in that cell and its neighbours. A study may fix each
    event's deposit (energies, MeV, taken in turn), the place along the cell
    (place, mm from PMT 0) and the cells hit (cells, ranges of numbers); the
    draws stay those of the default, so that a study changes only what it
    fixes."""

    def __init__(self, geometry_path, seed, energies=None, place=None, cells=None):
        self._cells = sorted(kl_cells(geometry_path), key=lambda cell: cell.centre[1])
        self._random = random.Random(seed)
        self._energies = energies
        self._place = place
        self._allowed = self._allowed_indices(cells)
        self._events_made = 0

    def spill(self, spill_number, events, hits):
        """A spill document of events events of hits KL hits each."""
        return {"run_number": 1, "spill_number": spill_number,
                "mc_events": [{"kl_hits": self._event(hits)} for _ in range(events)]}

    def _allowed_indices(self, ranges):
        """The indices of the cells of ranges, every cell when None; each
        cell of a range must exist, and be long enough for the place."""
        if ranges is None:
            allowed = list(range(len(self._cells)))
        else:
            index_of = dict((cell.number, index) for index, cell in enumerate(self._cells))
            for first, last in ranges:
                _refuse_missing_cell(first, last, index_of)
            allowed = sorted(index for number, index in index_of.items()
                             if any(first <= number <= last for first, last in ranges))
        for index in allowed:
            self._check_place(self._cells[index])
        return allowed

    def _check_place(self, cell):
        if self._place is not None and self._place > cell_length(cell):
            raise UsageError("--position %s mm is beyond KL cell %d, %s mm long"
                             % (_shortest(self._place), cell.number,
                                _shortest(cell_length(cell))))

    def _event(self, hits):
        centre = self._allowed[self._index_below(len(self._allowed))]
        low, high = self._cells[centre].pmt_x
        entry_x = low + (high - low) * self._random.random()
        start_time = 10.0 + 5.0 * self._random.random()
        event = [self._hit(centre, entry_x, start_time) for _ in range(hits)]
        if self._energies:
            energy = self._energies[self._events_made % len(self._energies)]
            _share_energy(event, energy)
        self._events_made += 1
        return event

    def _hit(self, centre, entry_x, start_time):
        cell = self._cells[self._shower_cell(centre)]
        low, high = sorted(cell.pmt_x)
        x = min(max(entry_x + ENTRY_SPREAD_MM * self._gauss(), low + 1.0), high - 1.0)
        if self._place is not None:
            x = _place_x(cell, self._place)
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
        leaves the calorimeter or the cells of a study, so the edge cells do
        not collect its tail."""
        while True:
            cell = centre + int(math.floor(SHOWER_SPREAD_CELLS * self._gauss() + 0.5))
            if 0 <= cell < len(self._cells) and (len(self._allowed) == len(self._cells)
                                                  or cell in self._allowed):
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


def _place_x(cell, place):
    """The global x of the point place mm from the cell's PMT 0 towards PMT 1."""
    pmt0_x, pmt1_x = cell.pmt_x
    return pmt0_x + math.copysign(place, pmt1_x - pmt0_x)


def _share_energy(event, energy):
    """Scales the drawn deposits of event to add up to energy: each hit gets
    its share in whole units, floored, and the units left over go one each to
    the hits of the largest remainders (the first of equal ones)."""
    total_units = int(round(energy * ENERGY_UNITS_PER_MEV))
    drawn = [hit["energy_deposited"] for hit in event]
    weight = sum(drawn)
    shares = [total_units * value / weight if weight > 0 else total_units / len(event)
              for value in drawn]
    units = [int(math.floor(share)) for share in shares]
    by_remainder = sorted(range(len(event)), key=lambda index: (units[index] - shares[index],
                                                                 index))
    for index in by_remainder[:total_units - sum(units)]:
        units[index] += 1
    for hit, count in zip(event, units):
        hit["energy_deposited"] = _rounded(count / ENERGY_UNITS_PER_MEV, 4)


def _refuse_missing_cell(first, last, index_of):
    number = first
    while number <= last:
        if number not in index_of:
            raise UsageError("--cells: the geometry has no KL cell %d (its cells: %s)"
                             % (number, _number_ranges(sorted(index_of))))
        number += 1


def _number_ranges(numbers):
    """Sorted integers as ranges: 0-9, 12."""
    ranges = []
    for number in numbers:
        if ranges and ranges[-1][1] == number - 1:
            ranges[-1][1] = number
        else:
            ranges.append([number, number])
    return ", ".join(str(low) if low == high else "%d-%d" % (low, high) for low, high in ranges)


def _shortest(value):
    return "%g" % value


def energies_option(text):
    """The MeV values of --energy E[,E2,...], each finite and of at least
    one unit of the hits' precision."""
    try:
        values = [float(part) for part in text.split(",")]
    except ValueError:
        values = []
    smallest = 1.0 / ENERGY_UNITS_PER_MEV
    if not values or not all(smallest <= value < float("inf") for value in values):
        raise UsageError("--energy takes MeV values of %s or more, separated by commas, not %r"
                         % (_shortest(smallest), text))
    return values


def place_option(text):
    """--position: None for uniform, or mm from PMT 0, 0 or more."""
    if text == "uniform":
        return None
    try:
        place = float(text)
    except ValueError:
        place = -1.0
    if not 0 <= place < float("inf"):
        raise UsageError("--position takes uniform or the mm from PMT 0 along the cell, "
                         "0 or more, not %r" % text)
    return place


def cells_option(text):
    """The (first, last) cell number ranges of --cells N[,M-K,...]."""
    ranges = []
    for part in text.split(","):
        low, dash, high = part.partition("-")
        try:
            first = int(low)
            last = int(high) if dash else first
        except ValueError:
            first, last = 0, -1
        if first > last or first < 0:
            raise UsageError("--cells takes cell numbers and ranges such as 0-4,7, not %r"
                             % text)
        ranges.append((first, last))
    return ranges


def write_spills(output_path, geometry_path, spills, events, hits, seed, energies=None,
                 place=None, cells=None):
    """Writes spills generated spills as JSON lines to output_path."""
    refuse_clashes([("geometry", geometry_path)], [("output", output_path)])
    generator = SpillGenerator(geometry_path, seed, energies, place, cells)
    with AtomicOutput(output_path) as output:
        for number in range(spills):
            document = generator.spill(number, events, hits)
            output.write(to_bytes(json.dumps(document, sort_keys=True, separators=(",", ":"))))
            output.write(b"\n")
