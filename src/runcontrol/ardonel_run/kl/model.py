"""The means of the KL digitizer's photoelectron yield model, for the
expectations that `./ardonel check` prints."""
from __future__ import absolute_import, division

import math

# About what a minimum-ionising particle deposits in a cell.
MIP_DEPOSIT_MEV = 10.0


def attenuation(datacards, distance):
    """The fraction of the trapped light that reaches a PMT distance mm away."""
    return (datacards["KLattLengthLongNorm"] * math.exp(-distance / datacards["KLattLengthLong"])
            + datacards["KLattLengthShortNorm"]
            * math.exp(-distance / datacards["KLattLengthShort"]))


def model_mean_adc(datacards, energy, distance):
    """The mean ADC count of a PMT for a deposit of energy MeV at distance mm
    from it, before the ADC count is cut to a whole number and before zero
    suppression. This mirrors the means of the native yield model (the
    digitizer's calculate_nphe_at_pmt, with each Poisson and Gauss draw
    replaced by its mean and the gain read as an integer as the module reads
    it) and of its ADC conversion, and must change with them."""
    photons = energy / datacards["KLconversionFactor"]
    at_cathode = (photons * datacards["KLlightCollectionEff"] * attenuation(datacards, distance)
                  * datacards["KLlightGuideEff"])
    photoelectrons = at_cathode * datacards["KLquantumEff"]
    amplified = photoelectrons * int(datacards["KLpmtGain"])
    return amplified / datacards["KLadcConversionFactor"]
