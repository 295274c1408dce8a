"""python -m ardonel_run: the run control's command line."""
from __future__ import absolute_import

import gc
import sys

from ardonel_run.command_line import main

try:
    status = main(sys.argv[1:])
finally:
    # The process ends here, and its memory with it: the collections of
    # every object that the interpreter makes as it exits would only cost
    # time (a tenth of a short run). The run has closed its files and
    # joined its threads; objects freed by their last reference still
    # are, and the standard streams are flushed. Python 2.7 has no freeze.
    if hasattr(gc, "freeze"):
        gc.freeze()
sys.exit(status)
