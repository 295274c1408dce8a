"""The row of the digit figure that shows the sampled readout: the records
of a few channels, as the board's flash ADC saw them."""
from __future__ import absolute_import, division

PERIOD_KEY = "V1724_Sampling_Period"
FIRST_KEY = "V1724_First_Sample_Time"
# The shipped defaults of the digitizer, for datacards that leave them out.
DEFAULT_PERIOD = 10.0
DEFAULT_FIRST = 0.0
# Records kept while reading, and drawn: spread over the charges kept.
PULSES_KEPT = 500
PULSES_DRAWN = 6
RANGE_COLOUR = "tab:red"

CAPTIONS = {
    "pulses": "The records of a few channels, from small to large: each hit's pulse on the "
              "pedestal, the integration window shaded; a pulse that reaches the top of the "
              "range is clipped sample by sample.",
}


def waveform_in_sight(sample):
    """Whether the digits carry their records."""
    return bool(sample.pulses)


class WaveformPanel(object):
    """Draws the records of a few channels."""

    def __init__(self, numpy, sample, context):
        self._numpy = numpy
        self._sample = sample
        self._context = context

    def drawn_pulses(self):
        """The records drawn: PULSES_DRAWN of those kept, at evenly spread
        ranks of their charge."""
        pulses = sorted(self._sample.pulses, key=lambda pulse: pulse[2])
        if len(pulses) <= PULSES_DRAWN:
            return pulses
        last = len(pulses) - 1
        return [pulses[int(round(rank * last / (PULSES_DRAWN - 1)))]
                for rank in range(PULSES_DRAWN)]

    def draw_pulses(self, axes):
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
