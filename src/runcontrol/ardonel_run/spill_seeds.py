"""The seed of each spill: a function of the run seed and the spill's index in
the whole input file only, so the digits of a spill do not depend on how the
spills of a file are split among worker processes or batch jobs.

The formula is the digitizer's, written once in C++ (SpillSeeds): spill_seed
asks the built module, whose batch call seeds the spills of the main job
with it. The engine takes seeds from 0 to 900,000,000; the spills 0 to
899,999,962 of a run all get different seeds, and two run seeds give
unrelated sequences."""
from __future__ import absolute_import

DEFAULT_RUN_SEED = 1


def spill_seed(run_seed, spill_index):
    """The engine seed for the spill at 0-based spill_index of the run."""
    # Imported at the first seed: the run control's other uses of this
    # module do not load the digitizer.
    from nebu import Ardonel
    return Ardonel.spill_seed(run_seed, spill_index)
