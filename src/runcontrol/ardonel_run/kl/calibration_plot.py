"""The figure of a calibration's fits: the light per MeV at each PMT against
the distance of the deposit, over the fitted and the model's attenuation;
every channel's fitted gain with its error; and the pulls of the fit."""
from __future__ import absolute_import, division

import io
import textwrap

from ardonel_run.kl.digit_plot import PMT_COLOURS, _plotting_modules, figure_format
from ardonel_run.kl.scatter_points import thinned

PULL_BINS = 60
PULL_RANGE = 6.0
CAPTION_CHARACTERS = 60
CAPTIONS = {
    "light": "Each usable digit's charge over its fitted gain and the model's counts per MeV "
             "of light, at the energy-weighted distance of its deposits: the points follow "
             "each cell's fitted attenuation (thin lines), and a cell far from the model's "
             "curve (black) has a fibre of its own.",
    "gains": "Each live channel's fitted gain relative to the model with its standard error: "
             "the spread is the detector's miscalibration, the bars what the digits can tell "
             "of it; a dead channel has none.",
    "pulls": "The fit's residuals over their expected sigmas: a unit Gaussian (line) when the "
             "charges are as the model spreads them; wider, and chi2/ndf above 1, when not.",
}


def write_calibration_plot(path, calibration, fits, constants):
    """Draws the fits of a Calibration into path, in its suffix's format."""
    from ardonel_run.output.atomic_output import AtomicOutput
    figure_type = figure_format(path)
    plotting = _plotting_modules()
    numpy = plotting.numpy
    figure = plotting.Figure(figsize=(18, 6.5), dpi=100)
    plotting.FigureCanvasAgg(figure)
    figure.suptitle("KL calibration fitted from %d spills: %d channels, %d cells"
                    % (calibration.spills, sum(len(fit.channels) for fit in fits), len(fits)))
    grid = figure.add_gridspec(1, 3, left=0.05, right=0.98, top=0.86, bottom=0.3, wspace=0.25)
    panels = _Panels(numpy, calibration, fits, constants)
    for column, name in enumerate(("light", "gains", "pulls")):
        axes = figure.add_subplot(grid[0, column])
        getattr(panels, "draw_" + name)(axes)
        axes.text(0.5, -0.16, textwrap.fill(CAPTIONS[name], CAPTION_CHARACTERS),
                  transform=axes.transAxes, ha="center", va="top", fontsize=9)
    image = io.BytesIO()
    figure.savefig(image, format=figure_type)
    with AtomicOutput(path, "figure") as output:
        output.write(image.getvalue())


class _Panels(object):

    def __init__(self, numpy, calibration, fits, constants):
        self._numpy = numpy
        self._calibration = calibration
        self._fits = fits
        self._constants = constants

    def _fitted_channels(self):
        """(cell fit, channel fit, its Channel) of every fitted channel."""
        for fit in self._fits:
            for channel in fit.channels:
                yield fit, channel, self._calibration.channels[(fit.cell, channel.pmt)]

    def draw_light(self, axes):
        numpy = self._numpy
        places, lights = [], []
        for _, fitted, channel in self._fitted_channels():
            energies = numpy.asarray(channel.energies, dtype=float)
            distances = numpy.asarray(channel.distances, dtype=float)
            total = energies.sum(axis=1)
            places.append((energies * distances).sum(axis=1) / total)
            lights.append(numpy.asarray(channel.charges) / (
                fitted.gain * self._constants.counts_per_mev * total))
        places, lights = numpy.concatenate(places), numpy.concatenate(lights)
        shown, _ = thinned(numpy.arange(len(places)))
        axes.scatter(places[shown], lights[shown], s=2, alpha=0.3, color="tab:blue",
                     label="digits")
        span = numpy.linspace(0.0, max(places.max(), 1.0), 200)[:, None]
        unit = numpy.ones_like(span)
        for fit in self._fits:
            axes.plot(span, self._constants.hit_counts(unit, span, fit.attenuation)
                      / self._constants.counts_per_mev, color="tab:orange", alpha=0.4, lw=0.8)
        axes.plot(span, self._constants.hit_counts(unit, span) / self._constants.counts_per_mev,
                  color="black", lw=2, label="model")
        axes.set_xlabel("distance of the deposit to the PMT (mm)")
        axes.set_ylabel("light at the PMT per MeV, fraction of the trapped light")
        axes.set_title("attenuation: digits, fitted per cell, model")
        axes.legend(loc="upper right")

    def draw_gains(self, axes):
        for pmt in (0, 1):
            chosen = [(fit.cell, fitted) for fit, fitted, _ in self._fitted_channels()
                      if fitted.pmt == pmt]
            axes.errorbar([cell + 0.2 * (pmt - 0.5) for cell, _ in chosen],
                          [fitted.gain for _, fitted in chosen],
                          yerr=[fitted.gain_error for _, fitted in chosen], fmt="o", ms=3,
                          color=PMT_COLOURS[pmt], label="PMT %d" % pmt)
        axes.axhline(1.0, color="black", lw=0.8)
        axes.set_xlabel("cell")
        axes.set_ylabel("fitted gain relative to the model")
        axes.set_title("gains")
        axes.legend(loc="upper right")

    def draw_pulls(self, axes):
        numpy = self._numpy
        pulls = numpy.concatenate([self._pulls(fit, fitted, channel)
                                   for fit, fitted, channel in self._fitted_channels()])
        edges = numpy.linspace(-PULL_RANGE, PULL_RANGE, PULL_BINS + 1)
        axes.hist(numpy.clip(pulls, -PULL_RANGE, PULL_RANGE), bins=edges, color="tab:blue",
                  alpha=0.7)
        width = edges[1] - edges[0]
        middle = (edges[:-1] + edges[1:]) / 2
        axes.plot(middle, len(pulls) * width * numpy.exp(-middle ** 2 / 2) / numpy.sqrt(
            2 * numpy.pi), color="black")
        chi2 = sum(fit.chi2 for fit in self._fits)
        ndf = sum(fit.ndf for fit in self._fits)
        axes.set_title("pulls: mean %.2f, rms %.2f; chi2/ndf %.0f/%d" % (
            pulls.mean(), pulls.std(), chi2, ndf))
        axes.set_xlabel("(charge - fitted mean) / expected sigma")
        axes.set_ylabel("digits")

    def _pulls(self, fit, fitted, channel):
        numpy = self._numpy
        energies = numpy.asarray(channel.energies, dtype=float)
        distances = numpy.asarray(channel.distances, dtype=float)
        mean = self._constants.mean_counts(energies, distances, fit.attenuation, fitted.gain)
        sigma = numpy.sqrt(self._constants.variances(energies, distances, channel.noise_sigma))
        return (numpy.asarray(channel.charges) - mean) / sigma
