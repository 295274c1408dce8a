"""The means of the KL digitizer's photoelectron yield model and readout, for
the expectations that `./ardonel check` prints and `plot` draws.

The yield model's draws are replaced by their means and variances; the
channel's amplified count is taken as Gaussian, which it is to well below
1% for the hundreds of photoelectrons of a deposit. Through that Gaussian
the readout's non-linear steps (the PMT's non-linearity, the rounding and
the range of the board's ADC, the waveform's samples) are averaged exactly.
This mirrors the native yield model (KLYieldModel) and readout and must
change with them."""
from __future__ import absolute_import, division

import math

# About what a minimum-ionising particle deposits in a cell.
MIP_DEPOSIT_MEV = 10.0
# The largest raw count a sample can hold without a range.
SAMPLE_LIMIT = 2147483647
# Below this spread (ADC counts) the rounding's mean is summed count by
# count; above it the rounding is unbiased to better than 1e-8 of a count.
ROUNDING_SUM_SPREAD = 1.0
ROUNDING_SUM_SIGMAS = 8
# Nodes and weights of a five-point Gauss quadrature over a unit Gaussian,
# for the transit-time spread of a waveform's pulse.
GAUSS_NODES = (-2.8569700138728056, -1.3556261799742659, 0.0, 1.3556261799742659,
               2.8569700138728056)
GAUSS_WEIGHTS = (0.011257411327720691, 0.2220759220056127, 0.5333333333333333,
                 0.2220759220056127, 0.011257411327720691)
# The waveform's pulse shape without the keys.
PULSE_DEFAULTS = (("KLpulseRiseTime", 2.0), ("KLpulseFallTime", 12.0))
TIME_CONSTANT_STEP = 1 + 1e-4
INFINITY = float("inf")


def attenuation(datacards, distance):
    """The fraction of the trapped light that reaches a PMT distance mm away."""
    return (datacards["KLattLengthLongNorm"] * math.exp(-distance / datacards["KLattLengthLong"])
            + datacards["KLattLengthShortNorm"]
            * math.exp(-distance / datacards["KLattLengthShort"]))


def photoelectron_moments(datacards, energy, distance):
    """Mean and variance of a hit's amplified count at one PMT, in
    photoelectrons (the count over KLpmtGain): photons and photoelectrons
    each a Poisson draw, then the gain, per hit or per photoelectron."""
    photons = energy / datacards["KLconversionFactor"]
    collected = (datacards["KLlightCollectionEff"] * attenuation(datacards, distance)
                 * datacards["KLlightGuideEff"])
    efficiency = datacards["KLquantumEff"]
    mean = photons * collected * efficiency
    variance = mean + photons * (collected * efficiency) ** 2
    relative_gain = int(datacards["KLpmtSigmaGain"]) / int(datacards["KLpmtGain"])
    if datacards.get("KLpmtGainPerPhotoelectron", False):
        return mean, variance + relative_gain ** 2 * mean
    return mean, variance * (1 + relative_gain ** 2) + (relative_gain * mean) ** 2


def anode_moments(datacards, energy, distance, gain):
    """Mean and variance of the anode count after the PMT's non-linearity
    N G (1 - exp(-s / N)), in amplified photoelectrons; for a Gaussian s of
    mean m and variance v its mean is N G (1 - exp(-m / N + v / 2 N^2))."""
    pmt_gain = int(datacards["KLpmtGain"])
    mean, variance = photoelectron_moments(datacards, energy, distance)
    mean, variance = mean * gain, variance * gain ** 2
    limit = datacards.get("KLpmtLinearityLimit")
    if limit is None:
        return mean * pmt_gain, variance * pmt_gain ** 2
    anode = -math.expm1(-mean / limit + variance / (2 * limit ** 2)) * limit * pmt_gain
    slope = math.exp(-mean / limit) * pmt_gain
    return anode, variance * slope ** 2


def in_time_window(datacards, distance, time):
    """Whether light of a hit at time ns, distance mm from the PMT, reaches
    it inside the board's gate."""
    speed = datacards.get("KLfibreLightSpeed")
    if speed is None:
        return True
    arrival = time + distance / speed
    return (datacards.get("KLtimeWindowStart", -INFINITY) <= arrival
            <= datacards.get("KLtimeWindowEnd", INFINITY))


def normal_cdf(z):
    return 0.5 * math.erfc(-z / math.sqrt(2))


def normal_pdf(z):
    return math.exp(-0.5 * z * z) / math.sqrt(2 * math.pi)


def clipped_mean(mean, sigma, low, high):
    """The mean of a Gaussian held within [low, high]."""
    if sigma == 0:
        return min(max(mean, low), high)
    below, above = (low - mean) / sigma, (high - mean) / sigma
    held_low = low * normal_cdf(below) if low > -INFINITY else 0.0
    held_high = high * normal_cdf(-above) if high < INFINITY else 0.0
    return (held_low + held_high + mean * (normal_cdf(above) - normal_cdf(below))
            + sigma * (normal_pdf(below) - normal_pdf(above)))


def rounded_mean(mean, sigma, low, high):
    """The mean of floor(x + 0.5) held within [low, high], for x Gaussian:
    for a spread of a count or more, that of x held there; below, summed
    over the counts it can take."""
    if sigma >= ROUNDING_SUM_SPREAD:
        return clipped_mean(mean, sigma, low, high)
    if sigma == 0:
        return min(max(math.floor(mean + 0.5), low), high)
    first = int(math.floor(mean - ROUNDING_SUM_SIGMAS * sigma))
    last = int(math.ceil(mean + ROUNDING_SUM_SIGMAS * sigma))
    total = 0.0
    for count in range(first, last + 1):
        weight = (normal_cdf((count + 0.5 - mean) / sigma)
                  - normal_cdf((count - 0.5 - mean) / sigma))
        total += weight * min(max(count, low), high)
    return total


def model_mean_charge(datacards, energy, distance, gain=1.0, time=0.0):
    """The mean charge (charge_pm) of a PMT for a deposit of energy MeV at
    distance mm from it, at time ns, of a channel of relative gain gain,
    before zero suppression: the yield model's mean through every readout
    effect that the datacards turn on."""
    if not in_time_window(datacards, distance, time):
        anode, variance = 0.0, 0.0
    else:
        anode, variance = anode_moments(datacards, energy, distance, gain)
    factor = datacards["KLadcConversionFactor"]
    if "V1724_Samples" in datacards:
        return waveform_mean_charge(datacards, anode / factor, math.sqrt(variance) / factor,
                                    time + distance / datacards["KLfibreLightSpeed"])
    signal, spread = anode / factor, math.sqrt(variance) / factor
    noise = datacards.get("V1724_Noise_Sigma", 0.0)
    if "V1724_ADC_Range_Max" not in datacards and noise == 0:
        # trunc(signal): half a count lower, for a positive signal.
        return rounded_mean(signal - 0.5, spread, -INFINITY, INFINITY)
    pedestal = datacards.get("V1724_Pedestal", 0)
    low, high = ((0, datacards["V1724_ADC_Range_Max"]) if "V1724_ADC_Range_Max" in datacards
                 else (-INFINITY, INFINITY))
    return rounded_mean(pedestal + signal, math.hypot(spread, noise), low, high) - pedestal


def pulse_time_constants(datacards):
    """The pulse's time constants, sorted and kept apart as the digitizer
    keeps them."""
    constants = [datacards.get(key, default) for key, default in PULSE_DEFAULTS]
    if "KLscintillatorDecayTime" in datacards:
        constants.append(datacards["KLscintillatorDecayTime"])
    constants.sort()
    for index in range(1, len(constants)):
        constants[index] = max(constants[index], constants[index - 1] * TIME_CONSTANT_STEP)
    return constants


def pulse_integral(constants, elapsed):
    """The fraction of a pulse's area before elapsed ns after its start."""
    if elapsed <= 0:
        return 0.0
    total = 0.0
    for index, tau in enumerate(constants):
        weight = tau ** (len(constants) - 2)
        for other_index, other in enumerate(constants):
            if other_index != index:
                weight /= tau - other
        total += weight * tau * -math.expm1(-elapsed / tau)
    return total


def waveform_mean_charge(datacards, area, area_spread, arrival):
    """The mean sum over the integration window of the samples of a pulse
    of area area ADC counts (spread area_spread) arriving at arrival ns:
    each sample rounded and held on its own, the transit-time spread
    averaged over."""
    samples = datacards["V1724_Samples"]
    period = datacards.get("V1724_Sampling_Period", 10.0)
    first_time = datacards.get("V1724_First_Sample_Time", 0.0)
    start = datacards.get("V1724_Integration_Start", 0)
    window = range(start, start + datacards.get("V1724_Integration_Length", samples - start))
    pedestal = datacards.get("V1724_Pedestal", 0)
    top = datacards.get("V1724_ADC_Range_Max", SAMPLE_LIMIT)
    noise = math.hypot(datacards.get("V1724_Noise_Sigma", 0.0),
                       datacards.get("V1724_Common_Noise_Sigma", 0.0))
    transit = datacards.get("KLpmtTransitTimeSpread", 0.0)
    constants = pulse_time_constants(datacards)
    nodes = zip(GAUSS_NODES, GAUSS_WEIGHTS) if transit > 0 else ((0.0, 1.0),)
    total = 0.0
    for node, weight in nodes:
        start_time = arrival + transit * node
        for sample in window:
            begins = first_time + sample * period - start_time
            fraction = (pulse_integral(constants, begins + period)
                        - pulse_integral(constants, begins))
            total += weight * (rounded_mean(pedestal + area * fraction,
                                            math.hypot(area_spread * fraction, noise), 0, top)
                               - pedestal)
    return total
