"""The row of the digit figure that shows the sampled readout: the records
of a few channels, as the board's flash ADC saw them, and the timing
resolution that the constant-fraction time gives against the amplitude."""
from __future__ import absolute_import, division

SAMPLES_KEY = "V1724_Samples"
PERIOD_KEY = "V1724_Sampling_Period"
FIRST_KEY = "V1724_First_Sample_Time"
# The shipped defaults of the digitizer, for datacards that leave them out.
DEFAULT_PERIOD = 10.0
DEFAULT_FIRST = 0.0
# Records kept while reading, and drawn: spread over the charges kept.
PULSES_KEPT = 500
PULSES_DRAWN = 6
TIMING_BINS = 6
TIMING_LEAST = 20
RANGE_COLOUR = "tab:red"

CAPTIONS = {
    "pulses": "The records of a few channels, from small to large: each hit's pulse on the "
              "pedestal, the integration window shaded; a pulse that reaches the top of the "
              "range is clipped sample by sample.",
    "timing": "The spread of the two ends' time difference about the light's travel, over "
              "the square root of 2, per PMT: it falls as the pulses grow, down to the floor "
              "of the transit-time spread and the sampling.",
}


def waveform_in_sight(sample):
    """Whether the digits carry their records."""
    return bool(sample.pulses)


class WaveformPanels(object):
    """Draws the two waveform panels into two axes."""

    def __init__(self, numpy, sample, context, pmt_colours):
        self._numpy = numpy
        self._sample = sample
        self._context = context
        self._pmt_colours = pmt_colours

    def panels(self, places):
        """(name, draw) of each panel, draw taking its axes."""
        return [("pulses", self._draw_pulses),
                ("timing", lambda axes: self._draw_timing(axes, places))]

    def drawn_pulses(self):
        """The records drawn: PULSES_DRAWN of those kept, at evenly spread
        ranks of their charge."""
        pulses = sorted(self._sample.pulses, key=lambda pulse: pulse[2])
        if len(pulses) <= PULSES_DRAWN:
            return pulses
        last = len(pulses) - 1
        return [pulses[int(round(rank * last / (PULSES_DRAWN - 1)))]
                for rank in range(PULSES_DRAWN)]

    def _draw_pulses(self, axes):
        numpy = self._numpy
        datacards = self._context.datacards
        period = float(datacards.get(PERIOD_KEY, DEFAULT_PERIOD))
        first = float(datacards.get(FIRST_KEY, DEFAULT_FIRST))
        depth = max(len(pulse[3]) for pulse in self._sample.pulses)
        edges = first + period * numpy.arange(depth + 1)
        start = int(datacards.get("V1724_Integration_Start", 0))
        length = int(datacards.get("V1724_Integration_Length", depth - start))
        axes.axvspan(edges[start], edges[min(start + length, depth)], color="0.93",
                     label="integration window")
        colours = ["C{0}".format(index) for index in range(PULSES_DRAWN)]
        for colour, (cell, pmt, charge, samples) in zip(colours, self.drawn_pulses()):
            axes.stairs(numpy.array(samples, dtype=float), edges[:len(samples) + 1],
                        color=colour, linewidth=1.4,
                        label="cell {0} PMT {1}: charge {2:,}".format(cell, pmt, charge))
        top = datacards.get("V1724_ADC_Range_Max")
        if top is not None:
            axes.axhline(top, color=RANGE_COLOUR, linestyle="--", linewidth=1.0,
                         label="top of the ADC range")
        axes.set_yscale("log")
        axes.set_xlim(edges[0], edges[-1])
        axes.set_title("Records of {0} channels, {1} samples of {2:g} ns".format(
            len(self.drawn_pulses()), depth, period))
        axes.set_xlabel("time (ns)")
        axes.set_ylabel("raw ADC counts, pedestal included")
        axes.legend(loc="upper right", fontsize="small")
        axes.grid(color="0.9", linewidth=0.5)

    def timing_points(self, places):
        """(amplitude, resolution, its standard error) per bin of the
        amplitude with enough deposits: the amplitude the geometric mean of
        the two ends' charges, the resolution the spread of t0 - t1 about
        the light's travel over the square root of 2."""
        numpy = self._numpy
        speed = self._context.datacards.get("KLfibreLightSpeed")
        if not speed or not len(places):
            return []
        both = places[~numpy.isnan(places[:, 6]) & ~numpy.isnan(places[:, 7])
                      & (places[:, 4] > 0) & (places[:, 5] > 0)]
        if len(both) < TIMING_LEAST:
            return []
        amplitude = numpy.sqrt(both[:, 4] * both[:, 5])
        residual = (both[:, 6] - both[:, 7]) - (2 * both[:, 0] - both[:, 1]) / speed
        edges = numpy.quantile(amplitude, numpy.linspace(0, 1, TIMING_BINS + 1))
        points = []
        for low, high in zip(edges[:-1], edges[1:]):
            chosen = (amplitude >= low) & (amplitude <= high)
            count = int(chosen.sum())
            if count < TIMING_LEAST:
                continue
            width = float(numpy.std(residual[chosen], ddof=1)) / 2 ** 0.5
            points.append((float(numpy.median(amplitude[chosen])), width,
                           width / (2 * (count - 1)) ** 0.5))
        return points

    def _draw_timing(self, axes, places):
        points = self.timing_points(places)
        axes.set_title("Timing resolution per PMT against the amplitude")
        axes.set_xlabel("amplitude: sqrt(charge at PMT 0 x charge at PMT 1) (ADC counts)")
        axes.set_ylabel("time resolution (ns)")
        if not points:
            axes.text(0.5, 0.5, "too few deposits with both times",
                      ha="center", va="center", transform=axes.transAxes, color="dimgray")
            return
        amplitudes, widths, errors = zip(*points)
        axes.errorbar(amplitudes, widths, yerr=errors, fmt="o", color="tab:purple",
                      label="deposits in {0} bins of the amplitude".format(len(points)))
        axes.set_xscale("log")
        axes.set_ylim(0, 1.3 * max(widths))
        axes.legend(loc="upper right", fontsize="small")
        axes.grid(color="0.9", linewidth=0.5)
