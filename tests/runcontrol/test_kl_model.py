"""The model's means that ./ardonel check prints, against the mean of many
digitized deposits: a statistical test. Each case digitizes 4,000 deposits of
10 MeV at one place; the spread of one ADC count is about 6% of its mean, so
the mean of 4,000 lies within 0.1% of the true mean (one standard error), and
the tolerance of 1% is some ten standard errors: a mean that follows the
model cannot fail it, and a model constant missing from the means (a factor
of 0.85 or more) cannot pass it."""
from __future__ import absolute_import, division

import json
import unittest

import nebu
from ardonel_run.kl.datacards import SHIPPED_DATACARDS, load_datacards
from ardonel_run.kl.model import model_mean_adc

EVENTS = 4000
RELATIVE_TOLERANCE = 0.01
CELL, CELL_Y = 3, -375.0
# The ADC count is the sum cut to a whole number: half a count lower on average.
CUT_LOSS = 0.5


def deposits_at(x):
    hit = {"channel_id": {"cell": CELL}, "energy_deposited": 10.0, "time": 1.0,
           "momentum": {"x": 0.0, "y": 0.0, "z": 300.0},
           "position": {"x": x, "y": CELL_Y, "z": 0.0}}
    return json.dumps({"mc_events": [{"kl_hits": [hit]} for _ in range(EVENTS)]})


def mean_adc_per_pmt(datacards, x):
    digitizer = nebu.Ardonel()
    digitizer.birth(json.dumps(datacards))
    nebu.set_random_seed(11)
    document = nebu.to_dict(digitizer.process(deposits_at(x)))
    digitizer.death()
    sums, counts = [0, 0], [0, 0]
    for event in document["recon_events"]:
        for digit in event["kl_event"]["kl_digits"]["kl"]:
            sums[digit["pmt"]] += digit["charge_pm"]
            counts[digit["pmt"]] += 1
    assert counts == [EVENTS, EVENTS], counts
    return [total / EVENTS for total in sums]


class ModelMeanTest(unittest.TestCase):

    def test_the_means_follow_the_digitized_deposits(self):
        shipped = load_datacards(SHIPPED_DATACARDS)
        shipped["Do_V1724_Zero_Suppression"] = False  # Every deposit gives both digits.
        changed = dict(shipped, KLpmtGain=1500.8, KLattLengthLong=900.0, KLattLengthShort=80.0,
                       KLattLengthShortNorm=0.5, KLquantumEff=0.3, KLadcConversionFactor=250.0,
                       KLconversionFactor=2e-4, KLlightCollectionEff=0.05, KLlightGuideEff=0.7)
        for name, datacards in (("shipped", shipped), ("changed", changed)):
            for x in (-480.0, 0.0, 350.0):
                distances = (x + 500.0, 500.0 - x)  # The PMTs are at x = -500 and 500 mm.
                measured = mean_adc_per_pmt(datacards, x)
                for pmt, distance in enumerate(distances):
                    expected = model_mean_adc(datacards, 10.0, distance) - CUT_LOSS
                    self.assertLess(abs(measured[pmt] / expected - 1), RELATIVE_TOLERANCE,
                                    "%s cards, x = %g, PMT %d: digitized mean %.1f, model %.1f"
                                    % (name, x, pmt, measured[pmt], expected))


if __name__ == "__main__":
    unittest.main()
