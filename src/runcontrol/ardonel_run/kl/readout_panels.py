"""The row of the digit figure that shows the readout as the board sees it:
the tail of the spectrum with the digits held at the top of the ADC range,
the digits of each channel with the dead and the noisy ones named, the
digit times of the two ends against the place of the deposit, and the
timing resolution against the amplitude."""
from __future__ import absolute_import, division

from ardonel_run.kl.calibration_file import read_calibration_file
from ardonel_run.kl.scatter_points import thinned, thinning_note

READOUT_KEYS = ("V1724_ADC_Range_Max", "V1724_Noise_Sigma", "KLcalibrationFilename",
                "KLfibreLightSpeed")
CALIBRATION_KEY = "KLcalibrationFilename"
TIME_KEY = "KLfibreLightSpeed"
# The timing resolution in bins of amplitude, each of at least
# RESOLUTION_DEPOSITS deposits, at most RESOLUTION_BINS of them.
RESOLUTION_BINS = 8
RESOLUTION_DEPOSITS = 30
# A channel is noisy when it gives at least NOISY_DIGITS digits of noise
# alone, more than NOISY_FACTOR times the median channel's count and more
# than NOISY_SPREADS Poisson deviations above it.
NOISY_DIGITS = 10
NOISY_FACTOR = 3.0
NOISY_SPREADS = 5.0
NAMED_CHANNELS = 6
TAIL_BINS = 60
LEGEND_ROOM = 1.6
NOISE_COLOUR = "0.55"
SATURATED_COLOUR = "tab:red"
DEAD_COLOUR = "tab:red"


def readout_in_sight(datacards, sample):
    """Whether a run's readout effects were on, by its datacards or by
    what its digits carry."""
    return (any(key in datacards for key in READOUT_KEYS) or sample.saturated > 0
            or sample.noise_only > 0 or sample.times > 0)


def dead_channels(datacards):
    """The (cell, pmt) the calibration file of the datacards calls dead."""
    path = datacards.get(CALIBRATION_KEY)
    if not path:
        return []
    calibration = read_calibration_file(path)
    return sorted((entry["cell"], entry["pmt"]) for entry in calibration.get("channels", [])
                  if isinstance(entry, dict) and entry.get("dead") is True)


def channel_names(channels):
    named = ["cell {0} PMT {1}".format(cell, pmt) for cell, pmt in channels[:NAMED_CHANNELS]]
    if len(channels) > NAMED_CHANNELS:
        named.append("{0} more".format(len(channels) - NAMED_CHANNELS))
    return ", ".join(named)


# What a physicist reads from each panel, under it.
CAPTIONS = {
    "tail": "Digits held at the top of the ADC range pile up there, in red: a large share "
            "means that the range or the gain does not suit these deposits.",
    "channels": "Each channel's digits per event, from hits and of noise alone (grey): a dead "
                "channel (x) gives none, a noisy one stands out in grey.",
    "times": "The points follow the line of the light's travel; their spread about it, times "
             "v / 2, is how well the two times alone place a deposit along the cell.",
    "resolution": "The spread of t0 - t1 about the light's travel, over sqrt 2, is one end's "
                  "timing resolution: it falls as the pulse grows, toward the constant term, "
                  "as the datacards' line says.",
}


def resolution_bins(numpy, amplitude, residual):
    """(median amplitude, spread of the residual over sqrt 2, its standard
    error) of bins of equal count in amplitude, or None for too few
    deposits or an amplitude that is not above 0."""
    order = numpy.argsort(amplitude)
    bins = min(RESOLUTION_BINS, len(order) // RESOLUTION_DEPOSITS)
    if bins < 2 or amplitude[order[0]] <= 0:
        return None
    groups = numpy.array_split(order, bins)
    centres = numpy.array([numpy.median(amplitude[group]) for group in groups])
    widths = numpy.array([numpy.std(residual[group]) for group in groups]) / 2 ** 0.5
    errors = widths / numpy.sqrt([2.0 * (len(group) - 1) for group in groups])
    return centres, widths, errors


class ReadoutPanels(object):
    """Draws the three readout panels into three axes."""

    def __init__(self, numpy, sample, context, spectrum_top, pmt_colours):
        self._numpy = numpy
        self._sample = sample
        self._context = context
        self._spectrum_top = spectrum_top
        self._pmt_colours = pmt_colours

    def panels(self, places):
        """(name, draw) of each panel, draw taking its axes."""
        return [("tail", self._draw_tail), ("channels", self._draw_channels),
                ("times", lambda axes: self._draw_times(axes, places)),
                ("resolution", lambda axes: self._draw_resolution(axes, places))]

    def _draw_tail(self, axes):
        numpy = self._numpy
        adc = numpy.array(self._sample.adc_counts, dtype=float)
        saturated = numpy.array(self._sample.saturated_flags, dtype=bool)
        pmts = numpy.array(self._sample.pmts)
        top = max(float(adc.max()), self._spectrum_top + 1.0)
        edges = numpy.linspace(self._spectrum_top, top, TAIL_BINS + 1)
        for pmt, colour in sorted(self._pmt_colours.items()):
            counts, _ = numpy.histogram(adc[(pmts == pmt) & ~saturated], bins=edges)
            axes.stairs(counts, edges, color=colour, linewidth=1.2,
                        label="PMT {0}".format(pmt))
        if saturated.any():
            counts, _ = numpy.histogram(adc[saturated], bins=edges)
            axes.stairs(counts, edges, color=SATURATED_COLOUR, linewidth=2.0, fill=True,
                        alpha=0.6, label="saturated: {0:,} ({1:.2%}) at range - pedestal"
                        .format(int(saturated.sum()), saturated.mean()))
        elif "V1724_ADC_Range_Max" not in self._context.datacards:
            axes.plot([], [], " ", label="no ADC range in the datacards: none saturate")
        else:
            axes.plot([], [], " ", label="no digit reached the top of the range")
        axes.set_yscale("log")
        axes.set_xlim(edges[0], edges[-1])
        axes.set_title("The spectrum's tail, above the first panel's axis")
        axes.set_xlabel("charge_pm (ADC counts)")
        axes.set_ylabel("digits per bin")
        axes.legend(loc="upper center", fontsize="small")
        axes.grid(color="0.9", linewidth=0.5)

    def _channel_counts(self):
        """The readout channels of the geometry, (cell, pmt), and their
        counts of digits from hits and of noise alone."""
        channels = sorted((cell, pmt) for cell in self._context.cells for pmt in (0, 1))
        signal = dict((channel, 0) for channel in channels)
        noise = dict((channel, 0) for channel in channels)
        for cell, pmt, noise_alone in zip(self._sample.cells, self._sample.pmts,
                                          self._sample.noise_flags):
            counts = noise if noise_alone else signal
            if (cell, pmt) in counts:
                counts[(cell, pmt)] += 1
        return channels, [signal[c] for c in channels], [noise[c] for c in channels]

    def noisy_channels(self, channels, noise_counts):
        """The channels whose count of noise alone stands out from the rest."""
        expected = max(float(self._numpy.median(noise_counts)), 1.0) if channels else 1.0
        limit = max(NOISY_DIGITS - 1, NOISY_FACTOR * expected,
                    expected + NOISY_SPREADS * expected ** 0.5)
        return [channel for channel, count in zip(channels, noise_counts) if count > limit]

    def _draw_channels(self, axes):
        numpy = self._numpy
        channels, signal_counts, noise_counts = self._channel_counts()
        events = max(self._sample.recon_events, 1)
        signal = numpy.array(signal_counts) / events
        noise = numpy.array(noise_counts) / events
        place = numpy.array([cell + (0.2 if pmt else -0.2) for cell, pmt in channels])
        pmt_of = numpy.array([pmt for _, pmt in channels])
        for pmt, colour in sorted(self._pmt_colours.items()):
            axes.bar(place[pmt_of == pmt], signal[pmt_of == pmt], width=0.4,
                     color=colour, label="PMT {0}, from hits".format(pmt))
        axes.bar(place, noise, width=0.4, bottom=signal, color=NOISE_COLOUR,
                 label="noise alone")
        dead = dead_channels(self._context.datacards)
        if dead:
            axes.plot([cell + (0.2 if pmt else -0.2) for cell, pmt in dead], [0] * len(dead),
                      "x", color=DEAD_COLOUR, markersize=9, markeredgewidth=2, clip_on=False,
                      zorder=3, label="dead: " + channel_names(dead))
        noisy = self.noisy_channels(channels, noise_counts)
        axes.plot([], [], " ", label="noisy: " + (channel_names(noisy) if noisy else
                                                   "none stands out"))
        axes.set_xlim(-0.5, max(self._context.cells or [0]) + 0.5)
        # Room above the bars for the legend that names the channels.
        axes.set_ylim(0, LEGEND_ROOM * max(float((signal + noise).max()) if channels else 0,
                                           1e-3))
        axes.set_title("Digits per event of each channel")
        axes.set_xlabel("cell (PMT 0 left, PMT 1 right)")
        axes.set_ylabel("digits per event")
        axes.legend(loc="upper right", fontsize="small")
        axes.grid(color="0.9", linewidth=0.5)

    def _timed(self, places):
        """The places with both times, and the light speed."""
        numpy = self._numpy
        speed = self._context.datacards.get(TIME_KEY)
        timed = places[~numpy.isnan(places[:, 6]) & ~numpy.isnan(places[:, 7])] \
            if len(places) and speed else places[:0]
        return timed, speed

    @staticmethod
    def _no_times(axes):
        axes.text(0.5, 0.5, "no digit times\n(KLfibreLightSpeed off, or no hits)",
                  ha="center", va="center", transform=axes.transAxes, color="dimgray")

    def _draw_times(self, axes, places):
        numpy = self._numpy
        timed, speed = self._timed(places)
        axes.set_title("Digit times: t0 - t1 against the place of the deposit")
        axes.set_xlabel("place along the cell, from PMT 0 (mm)")
        axes.set_ylabel("t0 - t1 (ns)")
        if not len(timed):
            self._no_times(axes)
            return
        along, length = timed[:, 0], timed[:, 1]
        difference = timed[:, 6] - timed[:, 7]
        model = (2 * along - length) / speed
        residual = difference - model
        width = float(numpy.std(residual))
        drawn, step = thinned(numpy.arange(len(timed)))
        axes.scatter(along[drawn], difference[drawn], s=3,
                     alpha=min(0.8, max(0.1, 3000.0 / len(drawn))), color="tab:purple",
                     linewidths=0, rasterized=True,
                     label="{0:,} deposits with both times{1}".format(len(timed),
                                                                     thinning_note(step)))
        line = numpy.linspace(0, float(numpy.median(length)), 2)
        axes.plot(line, (2 * line - float(numpy.median(length))) / speed, color="black",
                  linewidth=1.2, label="(2x - L) / v, v = {0:g} mm/ns".format(speed))
        axes.plot([], [], " ", label="spread about it {0:.3f} ns: {1:.0f} mm along the cell"
                  .format(width, width * speed / 2))
        axes.set_xlim(0, float(numpy.median(length)))
        axes.legend(loc="upper left", fontsize="small", markerscale=4)
        axes.grid(color="0.9", linewidth=0.5)

    def _photoelectrons_per_count(self):
        datacards = self._context.datacards
        gain = datacards.get("KLpmtGain")
        return datacards.get("KLadcConversionFactor", 1.0) / gain if gain else None

    def _draw_resolution(self, axes, places):
        numpy = self._numpy
        timed, speed = self._timed(places)
        per_count = self._photoelectrons_per_count()
        axes.set_title("Timing resolution of one end against the amplitude")
        axes.set_xlabel("amplitude: the two ends' mean charge (photoelectrons)")
        axes.set_ylabel("spread of t0 - t1 over sqrt 2 (ns)")
        if not len(timed) or not per_count:
            self._no_times(axes)
            return
        amplitude = (timed[:, 4] + timed[:, 5]) / 2 * per_count
        residual = timed[:, 6] - timed[:, 7] - (2 * timed[:, 0] - timed[:, 1]) / speed
        binned = resolution_bins(numpy, amplitude, residual)
        if binned is None:
            axes.text(0.5, 0.5, "too few deposits with both times\nfor bins of amplitude",
                      ha="center", va="center", transform=axes.transAxes, color="dimgray")
            return
        centres, widths, errors = binned
        axes.errorbar(centres, widths, yerr=errors, fmt="o", color="tab:purple", markersize=4,
                      label="{0:,} deposits with both times, {1} bins of equal count"
                      .format(len(timed), len(centres)))
        line = numpy.geomspace(float(amplitude.min()), float(amplitude.max()), 50)
        axes.plot(line, self._model_resolution(line), color="black", linewidth=1.2,
                  label=self._model_label())
        axes.set_xscale("log")
        axes.set_ylim(0, 1.3 * max(float(widths.max()), float(self._model_resolution(line).max())))
        axes.legend(loc="upper right", fontsize="small")
        axes.grid(color="0.9", linewidth=0.5)

    def _model_resolution(self, photoelectrons):
        """The datacards' smearing of one end at these photoelectrons, with
        the spread of the TDC's bins."""
        datacards = self._context.datacards
        stochastic = datacards.get("KLtimeResolutionStochastic", 0.0)
        constant = datacards.get("KLtimeResolution", 0.0)
        bin_width = datacards.get("V1724_TDC_Bin_Width", 0.0)
        return self._numpy.sqrt(stochastic ** 2 / photoelectrons + constant ** 2
                                + bin_width ** 2 / 12)

    def _model_label(self):
        datacards = self._context.datacards
        return r"datacards: $\sqrt{{a^2/n_{{pe}} + b^2 + w^2/12}}$, a = {0:g}, b = {1:g}, " \
            "w = {2:g}".format(datacards.get("KLtimeResolutionStochastic", 0.0),
                               datacards.get("KLtimeResolution", 0.0),
                               datacards.get("V1724_TDC_Bin_Width", 0.0))
