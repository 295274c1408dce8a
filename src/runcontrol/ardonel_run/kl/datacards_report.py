"""What a run says of its datacards before it starts: the keys that other
modules of the chain read, named in one line, and the constants that no
detector has, warned of (errors with --strict)."""
from __future__ import absolute_import

from ardonel_run.kl.datacards import foreign_keys_line
from ardonel_run.kl.datacards_keys import KNOWN_KEYS
from ardonel_run.kl.physical_sanity import datacards_warnings, raise_or_warn


def report_datacards(datacards, options, write, known_keys=KNOWN_KEYS):
    """write(line) takes each line; -q leaves out the foreign keys' line,
    never a warning. known_keys: those of the modules that run."""
    raise_or_warn(datacards_warnings(datacards), options.strict, write)
    line = foreign_keys_line(datacards, known_keys)
    if line and not getattr(options, "quiet", False):
        write(line)
