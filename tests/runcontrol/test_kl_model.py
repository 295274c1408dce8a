"""The model's mean charges that ./ardonel check prints, against the mean of
many digitized deposits at one place: a statistical test. Each case's bound
is FOUR standard errors of the digitized mean (from the sample's own
spread), and each case also shows that the model without the readout effect
it probes (the "blind" cards) lies more than SIX standard errors away, so
that a model missing the effect cannot pass."""
from __future__ import absolute_import, division

import collections
import json
import math
import os
import unittest

import nebu
from ardonel_run.kl.datacards import SHIPPED_DATACARDS, load_datacards
from ardonel_run.kl.model import model_mean_charge

BOUND_ERRORS = 4
BLIND_ERRORS = 6
CELL, CELL_Y, HIT_TIME = 3, -375.0, 1.0
SHARE = os.path.dirname(SHIPPED_DATACARDS)
# Per-channel gains and a bulky output are no part of a single cell's mean.
LEFT_OUT = ("KLcalibrationFilename", "KLgainMiscalibrationSpread", "KLmiscalibrationSeed",
            "KLwriteSamples", "KLtruthLinks")
CHANGED_CONSTANTS = dict(KLpmtGain=1500.8, KLattLengthLong=900.0, KLattLengthShort=80.0,
                         KLattLengthShortNorm=0.5, KLquantumEff=0.3, KLadcConversionFactor=250.0,
                         KLconversionFactor=2e-4, KLlightCollectionEff=0.05, KLlightGuideEff=0.7)
NO_BOARD_ADC = dict(V1724_ADC_Range_Max=None, V1724_Noise_Sigma=0.0)

# cards: the shipped file; changes and blind: keys set (None: removed) on it.
Case = collections.namedtuple("Case", ["name", "cards", "changes", "energy", "x", "events",
                                       "blind"])
CASES = (
    Case("plain conversion, truncated: half a count low", "datacards.json", {}, 0.4, 0.0,
         100000, {"V1724_ADC_Range_Max": 16383}),
    Case("plain conversion, other constants", "datacards.json", CHANGED_CONSTANTS, 10.0,
         350.0, 4000, {"KLadcConversionFactor": 500.0}),
    Case("board ADC by its range alone, rounded: no offset", "datacards-realistic.json",
         dict(NO_BOARD_ADC, V1724_ADC_Range_Max=16383, KLpmtLinearityLimit=None), 0.4, 0.0,
         100000, NO_BOARD_ADC),
    Case("board ADC with noise and pedestal, rounded: no offset", "datacards-realistic.json",
         {"KLpmtLinearityLimit": None}, 1.0, 0.0, 100000, NO_BOARD_ADC),
    Case("time window: the far PMT's light comes too late", "datacards-realistic.json",
         dict(NO_BOARD_ADC, V1724_ADC_Range_Max=16383, KLtimeWindowEnd=4.0), 10.0, -480.0,
         4000, {"KLtimeWindowEnd": 300.0}),
    Case("non-linearity near the top of the range", "datacards-realistic.json", {}, 100.0, 0.0,
         4000, {"KLpmtLinearityLimit": None}),
    Case("the range holds part of the deposits", "datacards-realistic.json", {}, 117.0, 0.0,
         4000, {"V1724_ADC_Range_Max": None}),
    Case("waveform, non-linearity at the top", "datacards-waveform.json", {}, 100.0, 0.0,
         4000, {"KLpmtLinearityLimit": None}),
    Case("waveform, linear: the peak samples held at the top", "datacards-waveform.json",
         {"KLpmtLinearityLimit": None}, 700.0, 0.0, 4000, {"V1724_ADC_Range_Max": None}),
    Case("waveform, a short integration window", "datacards-waveform.json",
         {"V1724_Integration_Length": 5}, 10.0, 300.0, 4000, {"V1724_Integration_Length": 20}),
    Case("waveform without noise, a few photoelectrons", "datacards-waveform.json",
         {"V1724_Noise_Sigma": 0.0, "V1724_Common_Noise_Sigma": 0.0,
          "V1724_Integration_Length": 5}, 0.6, 400.0, 20000,
         {"V1724_Integration_Length": 20}),
)


def changed(datacards, changes):
    datacards = dict(datacards, **changes)
    return dict((key, value) for key, value in datacards.items() if value is not None)


def case_datacards(case):
    datacards = load_datacards(os.path.join(SHARE, case.cards))
    for key in LEFT_OUT:
        datacards.pop(key, None)
    datacards["Do_V1724_Zero_Suppression"] = False  # Every deposit gives both digits.
    return changed(datacards, case.changes)


def deposits_at(x, energy, events):
    hit = {"channel_id": {"cell": CELL}, "energy_deposited": energy, "time": HIT_TIME,
           "momentum": {"x": 0.0, "y": 0.0, "z": 300.0},
           "position": {"x": x, "y": CELL_Y, "z": 0.0}}
    return json.dumps({"mc_events": [{"kl_hits": [hit]} for _ in range(events)]})


def noiseless(datacards):
    return not (datacards.get("V1724_Noise_Sigma", 0)
                or datacards.get("V1724_Common_Noise_Sigma", 0))


def charges_per_pmt(datacards, case):
    """The charges of the cell's two PMTs, one per deposit (noise on reads
    out the other cells too). Without noise no charge is below 0, so a
    deposit without a digit has a charge of 0; with noise, every deposit
    must give one."""
    digitizer = nebu.Ardonel()
    digitizer.birth(json.dumps(datacards))
    nebu.set_random_seed(11)
    document = nebu.to_dict(digitizer.process(deposits_at(case.x, case.energy, case.events)))
    digitizer.death()
    charges = ([], [])
    for event in document["recon_events"]:
        for digit in event["kl_event"]["kl_digits"]["kl"]:
            if digit["cell"] == CELL:
                charges[digit["pmt"]].append(digit["charge_pm"])
    if noiseless(datacards):
        return [values + [0] * (case.events - len(values)) for values in charges]
    assert [len(values) for values in charges] == [case.events] * 2, case.name
    return charges


def mean_and_error(values):
    mean = sum(values) / len(values)
    variance = sum((value - mean) ** 2 for value in values) / (len(values) - 1)
    return mean, math.sqrt(variance / len(values))


class ModelMeanTest(unittest.TestCase):

    def test_the_means_follow_the_digitized_charges(self):
        for case in CASES:
            datacards = case_datacards(case)
            blind = changed(datacards, case.blind)
            charges = charges_per_pmt(datacards, case)
            # The PMTs are at x = -500 and 500 mm.
            far_blind = 0
            for pmt, distance in enumerate((case.x + 500.0, 500.0 - case.x)):
                measured, error = mean_and_error(charges[pmt])
                expected = model_mean_charge(datacards, case.energy, distance, time=HIT_TIME)
                without = model_mean_charge(blind, case.energy, distance, time=HIT_TIME)
                # A charge without spread (no light) must be met exactly.
                self.assertLessEqual(abs(expected - measured), BOUND_ERRORS * error,
                                "%s, PMT %d: digitized mean %.2f +- %.2f, model %.2f"
                                % (case.name, pmt, measured, error, expected))
                far_blind += abs(without - measured) > BLIND_ERRORS * error
            self.assertGreater(far_blind, 0, "%s: the blind model is as close" % case.name)


if __name__ == "__main__":
    unittest.main()
