"""Per-PMT ADC spectra and the energy resolution against the deposits, from
the tables of ./ardonel export: python3 tables_analysis.py digits.h5 out.png"""
import sys

import pandas
from matplotlib.figure import Figure

tables, figure_path = sys.argv[1], sys.argv[2]
hits, digits = pandas.read_hdf(tables, "hits"), pandas.read_hdf(tables, "digits")
cell = ["spill", "event", "cell"]
deposits = hits.groupby(cell).energy.sum()
cells = digits.pivot_table(index=cell, columns="pmt", values="charge_pm").dropna().join(deposits)
cells["light"] = (cells[0] * cells[1]) ** 0.5  # the geometric mean cancels most attenuation
cells["measured"] = cells.light * cells.energy.sum() / cells.light.sum()
bins = pandas.cut(cells.energy, [0, 4, 6, 8, 10, 12, 15, 20, 30, 60])
ratio = (cells.measured / cells.energy).groupby(bins)
resolution = pandas.DataFrame({"MeV": cells.energy.groupby(bins).mean(),
                               "sigma_over_mean": ratio.std() / ratio.mean(), "cells": ratio.size()})
print(resolution.to_string())
figure = Figure(figsize=(13, 5))
spectra, curve = figure.subplots(1, 2)
for pmt, charges in digits.groupby("pmt").charge_pm:
    spectra.hist(charges, bins=120, range=(0, charges.quantile(0.995)), histtype="step",
                 label="PMT %d: mean %.0f, median %.0f ADC" % (pmt, charges.mean(), charges.median()))
spectra.set(xlabel="charge (ADC counts)", ylabel="digits", yscale="log",
            title="ADC spectrum per PMT, all cells")
spectra.legend()
curve.plot(resolution.MeV, resolution.sigma_over_mean, "o-", label="measured / deposited")
curve.set(xlabel="deposit in the cell (MeV)", ylabel="sigma / mean", ylim=(0, None),
          title="energy resolution of a cell against its deposit")
curve.legend()
figure.savefig(figure_path, dpi=90)
