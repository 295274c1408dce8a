"""python -m ardonel_run: the run control's command line."""
from __future__ import absolute_import

import sys

from ardonel_run.command_line import main

sys.exit(main(sys.argv[1:]))
