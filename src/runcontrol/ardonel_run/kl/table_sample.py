"""The KL digits of an HDF5 file of tables (./ardonel export, digitize -o
NAME.h5) as plot reads them: the sample the digit lines the tables hold
would give, but for the events, which tables know only where they hold a
KL hit or a digit."""
from __future__ import absolute_import, division

import collections
import json
import math

from ardonel_run.kl.digit_plot import PMTS, CellDeposit, DigitSample, ReadoutMarks
from ardonel_run.run_errors import UsageError

TABLES = ("spills", "hits", "digits")


def _h5py(path):
    try:
        import h5py
    except ImportError:
        raise UsageError("plot of the tables %s needs h5py: scripts/setup --tables" % path)
    return h5py


def table_attributes(path):
    """The attributes of the file's root group, as text and numbers."""
    with _h5py(path).File(path, "r") as tables:
        return dict((name, _plain(value)) for name, value in tables.attrs.items())


def table_manifest(path):
    """The run manifest the file's attributes hold, or None."""
    text = table_attributes(path).get("manifest")
    return json.loads(text) if text is not None else None


def read_table_sample(path):
    with _h5py(path).File(path, "r") as tables:
        spills, hits, digits = (_rows(tables, name, path) for name in TABLES)
    sample = DigitSample()
    sample.spills = len(spills)
    sample.error_spills = int(spills["has_errors"].sum())
    sample.kl_hits = len(hits)
    hit_cells = collections.defaultdict(set)
    for spill, event, cell in zip(hits["spill"], hits["event"], hits["cell"]):
        hit_cells[(int(spill), int(event))].add(int(cell))
    channels = _add_digits(sample, digits, hit_cells if len(hits) else None)
    _add_deposits(sample, hits, channels)
    sample.events = len(set(hit_cells) | set(key[:2] for key in channels))
    sample.recon_events = len(set(key[:2] for key in channels))
    return sample


def _add_digits(sample, digits, hit_cells):
    """Adds each digit; returns (spill, event, cell, pmt) -> (ADC count, time)."""
    names = digits.dtype.names
    channels = {}
    for row in digits:
        event = (int(row["spill"]), int(row["event"]))
        cell, pmt, adc = int(row["cell"]), int(row["pmt"]), int(row["charge_pm"])
        time = float(row["time"]) if "time" in names else None
        if time is not None and math.isnan(time):
            time = None
        noise_alone = bool("noise_only" in names and row["noise_only"]) or (
            hit_cells is not None and cell not in hit_cells.get(event, ()))
        saturated = bool("saturated" in names and row["saturated"])
        sample.add(cell, pmt, adc, ReadoutMarks(saturated, noise_alone, time))
        channels[event + (cell, pmt)] = (adc, time)
    return channels


def _add_deposits(sample, hits, channels):
    """The deposit of each cell of each event, as the digit lines give it."""
    sums = collections.OrderedDict()
    for row in hits:
        key = (int(row["spill"]), int(row["event"]), int(row["cell"]))
        energy = float(row["energy"])
        position = [float(row[axis]) for axis in ("x", "y", "z")]
        total, weighted = sums.get(key, (0.0, [0.0, 0.0, 0.0]))
        sums[key] = (total + energy, [w + energy * x for w, x in zip(weighted, position)])
    for key, (energy, weighted) in sums.items():
        read = [channels.get(key + (pmt,), (None, None)) for pmt in PMTS]
        adc = [count for count, _ in read]
        if energy > 0 and adc != [None, None]:
            sample.deposits.append(CellDeposit(key[2], energy, [w / energy for w in weighted],
                                               adc, [time for _, time in read]))


def _rows(tables, name, path):
    try:
        return tables[name + "/table"][...]
    except KeyError:
        raise UsageError("%s holds no table %s: plot reads the tables of ./ardonel export "
                         "and digitize -o NAME.h5" % (path, name))


def _plain(value):
    if isinstance(value, bytes):
        return value.decode("utf-8")
    return value.item() if hasattr(value, "item") else value
