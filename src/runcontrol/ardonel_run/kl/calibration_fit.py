"""The fit of one KL cell's calibration from its digits: the gain of each of
its live channels relative to the model, and the attenuation of its light
(two lengths and their weights), by least squares on the charges.

A channel's mean charge for a sample (an event's light in the cell) is

    x    = gain * C * sum_h E_h * (S f exp(-d_h / long) + S (1 - f) exp(-d_h / short))
    mean = K (1 - exp(-x / K)) - b

C the model's ADC counts per MeV of light at the PMT, E_h and d_h each
deposit and its distance to the channel's PMT, S the datacards' sum of the
two weights (the gain takes the scale, so the weights keep their sum), K the
anode's limit in ADC counts, KLpmtLinearityLimit KLpmtGain /
KLadcConversionFactor (mean = x - b without the key), and b the mean loss of
the board's conversion: 1/2 where it cuts to whole counts, 0 where its ADC
rounds. Each charge is weighted by its expected variance: the photoelectron
statistics, the spread of the PMT gain (drawn once per deposit, or per
photoelectron with KLpmtGainPerPhotoelectron), the electronics noise and the
quantisation. A cell with one dead PMT is fitted from its other alone."""
from __future__ import absolute_import, division

import collections
import math

import numpy
from scipy.optimize import least_squares

# The longest attenuation length fitted (mm): beyond it a length means no
# attenuation at all over a cell; the shortest is 1 mm.
LONGEST_MM = 1e6
# A weight fraction is kept this far inside (0, 1).
FRACTION_MARGIN = 1e-6
# The plain conversion's cut to whole counts loses half a count on average;
# either conversion to whole counts adds a twelfth of a count squared to a
# charge's variance (to each sample's, with samples).
CUT_LOSS = 0.5
CUT_VARIANCE = 1.0 / 12.0
# A parameter this close to a bound of its range (relatively) is at it.
BOUND_CLOSENESS = 1e-4

Attenuation = collections.namedtuple("Attenuation", ["long", "short", "long_weight",
                                                     "short_weight"])
ChannelFit = collections.namedtuple("ChannelFit", ["pmt", "gain", "gain_error", "digits",
                                                   "chi2", "ndf"])
# at_bound: the attenuation's parameters that the fit left at a bound of
# their range ("long", "short", "long_weight"), whose errors mean nothing.
CellFit = collections.namedtuple("CellFit", ["cell", "channels", "attenuation",
                                             "attenuation_error", "samples", "chi2", "ndf",
                                             "at_bound"])
SHAPE_PARAMETERS = ("long", "short", "long_weight")


class ChannelSamples(object):
    """The digits of one channel used in a fit: its charges and, per charge,
    the deposits (MeV) and their distances to the PMT (mm), padded with
    deposits of 0 to one width."""

    def __init__(self, pmt, charges, energies, distances, noise_sigma):
        self.pmt = pmt
        self.charges = numpy.asarray(charges, dtype=float)
        self.energies = numpy.asarray(energies, dtype=float)
        self.distances = numpy.asarray(distances, dtype=float)
        self.noise_sigma = noise_sigma


class ModelConstants(object):
    """What the fit takes of the datacards."""

    def __init__(self, datacards, place_sigma=0.0, channel_noise=False):
        """place_sigma: the Gaussian error of the places (mm), 0 where they
        are true; channel_noise: whether the run's calibration gives some
        channel a noise above 0, which brings the board's ADC in."""
        gain = int(datacards["KLpmtGain"])
        self.place_sigma = place_sigma
        samples = datacards.get("V1724_Samples")
        rounds = (datacards.get("V1724_ADC_Range_Max") is not None or channel_noise
                  or datacards.get("V1724_Noise_Sigma", 0.0) > 0 or samples is not None)
        self.cut_loss = 0.0 if rounds else CUT_LOSS
        # With samples the charge sums the window's: each adds its noise, the
        # board's common noise and its quantisation.
        self.window = 1
        self.common_noise_variance = 0.0
        if samples is not None:
            start = datacards.get("V1724_Integration_Start", 0)
            self.window = datacards.get("V1724_Integration_Length", samples - start)
            self.common_noise_variance = datacards.get("V1724_Common_Noise_Sigma", 0.0) ** 2
        self.gain_per_photoelectron = datacards.get("KLpmtGainPerPhotoelectron", False) is True
        limit = datacards.get("KLpmtLinearityLimit")
        self.anode_limit = (None if limit is None
                            else limit * gain / datacards["KLadcConversionFactor"])
        self.counts_per_mev = (datacards["KLlightCollectionEff"] * datacards["KLlightGuideEff"]
                               * datacards["KLquantumEff"] * gain
                               / (datacards["KLconversionFactor"]
                                  * datacards["KLadcConversionFactor"]))
        # ADC counts per photoelectron, and the relative spread of its gain.
        self.counts_per_photoelectron = gain / datacards["KLadcConversionFactor"]
        self.gain_spread = int(datacards["KLpmtSigmaGain"]) / gain if gain else 0.0
        self.attenuation = Attenuation(datacards["KLattLengthLong"],
                                       datacards["KLattLengthShort"],
                                       datacards["KLattLengthLongNorm"],
                                       datacards["KLattLengthShortNorm"])

    def hit_counts(self, energies, distances, attenuation=None):
        """The mean charge of each deposit of each sample (gain 1), before the
        cut to whole counts."""
        long_length, short_length, long_weight, short_weight = attenuation or self.attenuation
        light = (long_weight * self._smearing(long_length) * numpy.exp(-distances / long_length)
                 + short_weight * self._smearing(short_length)
                 * numpy.exp(-distances / short_length))
        return self.counts_per_mev * energies * light

    def _smearing(self, length):
        # The mean of exp(-d / length) over a Gaussian error of the place
        # about the measured d: the light of a place measured with an error
        # is on average higher than the light at that place.
        return math.exp(self.place_sigma ** 2 / (2.0 * length ** 2))

    def _slopes(self, energies, distances):
        """The change of each sample's mean charge per mm of its place."""
        long_length, short_length, long_weight, short_weight = self.attenuation
        return self.counts_per_mev * (energies * (
            long_weight * numpy.exp(-distances / long_length) / long_length
            + short_weight * numpy.exp(-distances / short_length) / short_length)).sum(axis=1)

    def anode(self, linear):
        """The charge that the PMT's anode gives for a linear one (ADC
        counts, numbers or arrays), and its slope."""
        if self.anode_limit is None:
            return linear, 1.0
        slope = numpy.exp(-linear / self.anode_limit)
        return -self.anode_limit * numpy.expm1(-linear / self.anode_limit), slope

    def mean_counts(self, energies, distances, attenuation=None, gain=1.0):
        """The mean charge of each sample, as the board gives it."""
        linear = gain * self.hit_counts(energies, distances, attenuation).sum(axis=1)
        return self.anode(linear)[0] - self.cut_loss

    def noise_variance(self, noise_sigma):
        """The variance of a charge from the noise and the quantisation."""
        return self.window * (noise_sigma ** 2 + self.common_noise_variance + CUT_VARIANCE)

    def _gain_variance(self, counts, squares):
        # One gain per deposit spreads a deposit's charge in proportion to
        # it; one per photoelectron, to the square root of its count.
        if self.gain_per_photoelectron:
            return self.gain_spread ** 2 * self.counts_per_photoelectron * counts
        return self.gain_spread ** 2 * squares

    def variances(self, energies, distances, noise_sigma):
        """The expected variance of each sample's charge (ADC counts
        squared): each deposit's photoelectrons are Poisson and amplified
        by the PMT's gains, so their spread adds in proportion to the
        deposit's mean; an error of the place adds through the slope of the
        attenuation; the anode's non-linearity scales all of it by its
        slope squared."""
        counts = self.hit_counts(energies, distances)
        total = counts.sum(axis=1)
        slope = self.anode(total)[1]
        return (slope ** 2 * (self.counts_per_photoelectron * total
                              + self._gain_variance(total, (counts ** 2).sum(axis=1))
                              + (self.place_sigma * self._slopes(energies, distances)) ** 2)
                + self.noise_variance(noise_sigma))

    def moments(self, energies, distances, noise_sigma):
        """(mean, variance) of one sample's charge for its selection, as
        mean_counts and variances give them for true places: in plain
        Python, which is quicker than numpy for a handful of deposits."""
        long_length, short_length, long_weight, short_weight = self.attenuation
        counts = [self.counts_per_mev * energy * (long_weight * math.exp(-place / long_length)
                                                  + short_weight
                                                  * math.exp(-place / short_length))
                  for energy, place in zip(energies, distances)]
        linear = sum(counts)
        mean, slope = self.anode(linear)
        return mean - self.cut_loss, (
            slope ** 2 * (self.counts_per_photoelectron * linear
                          + self._gain_variance(linear, sum(count * count for count in counts)))
            + self.noise_variance(noise_sigma))


def fit_cell(cell, channel_samples, constants):
    """The CellFit of a cell from the ChannelSamples of its live channels
    (one or two); None when the fit does not converge."""
    nominal = constants.attenuation
    weight_sum = nominal.long_weight + nominal.short_weight
    sigmas = [numpy.sqrt(constants.variances(samples.energies, samples.distances,
                                             samples.noise_sigma))
              for samples in channel_samples]
    count = len(channel_samples)

    # The lengths are fitted as their inverses, on which the charges depend
    # more nearly linearly, so that the errors hold further out.
    def attenuation(parameters):
        long_inverse, short_inverse, fraction = parameters[count:]
        return Attenuation(1.0 / long_inverse, 1.0 / short_inverse, weight_sum * fraction,
                           weight_sum * (1.0 - fraction))

    def residuals(parameters):
        shape = attenuation(parameters)
        return numpy.concatenate([
            (samples.charges - constants.mean_counts(
                samples.energies, samples.distances, shape, parameters[index])) / sigma
            for index, (samples, sigma) in enumerate(zip(channel_samples, sigmas))])

    start = [1.0] * count + [1.0 / nominal.long, 1.0 / nominal.short,
                             nominal.long_weight / weight_sum if weight_sum else 0.5]
    low = [1e-3] * count + [1.0 / LONGEST_MM, 1.0 / LONGEST_MM, FRACTION_MARGIN]
    high = [1e3] * count + [1.0, 1.0, 1.0 - FRACTION_MARGIN]
    start = numpy.clip(start, low, high)
    result = least_squares(residuals, start, bounds=(low, high), x_scale="jac",
                           method="trf", xtol=1e-12, ftol=1e-12, gtol=1e-12)
    if not result.success:
        return None
    chi2 = float(numpy.dot(result.fun, result.fun))
    samples = len(result.fun)
    ndf = samples - len(start)
    covariance = _covariance(result.jac) * max(1.0, chi2 / ndf if ndf > 0 else 1.0)
    errors = numpy.sqrt(numpy.diag(covariance))
    channels = []
    first = 0
    for index, channel in enumerate(channel_samples):
        pulls = result.fun[first:first + len(channel.charges)]
        first += len(channel.charges)
        channels.append(ChannelFit(channel.pmt, float(result.x[index]), float(errors[index]),
                                   len(channel.charges), float(numpy.dot(pulls, pulls)),
                                   len(channel.charges) - 1))
    fraction_error = float(errors[count + 2]) * weight_sum
    shape = attenuation(result.x)
    at_bound = [name for name, value, lowest, highest in
                zip(SHAPE_PARAMETERS, result.x[count:], low[count:], high[count:])
                if not lowest * (1 + BOUND_CLOSENESS) < value < highest * (1 - BOUND_CLOSENESS)]
    return CellFit(cell, channels, shape,
                   Attenuation(float(errors[count]) * shape.long ** 2,
                               float(errors[count + 1]) * shape.short ** 2, fraction_error,
                               fraction_error),
                   samples, chi2, ndf, at_bound)


def _covariance(jacobian):
    """The parameters' covariance of a least-squares fit in units of the
    residuals' sigmas: the inverse of J^T J (a pseudo-inverse where the
    data leave a direction unconstrained)."""
    return numpy.linalg.pinv(numpy.dot(jacobian.T, jacobian))
