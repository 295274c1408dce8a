"""--drop and --keep: which top-level members of each spill document are
written. The choice is made on the text the digitizer wrote, after it has
digitized the whole document, so the digits are those of a full run and
every member kept keeps its bytes."""
from __future__ import absolute_import

import json
import re

from ardonel_run.run_errors import UsageError

# Kept with --keep too, so that a failed spill stays recognisable.
ERRORS = "errors"
# Members the framework may add to any spill's output, whatever the input
# holds: naming one is never a misspelling, though no spill of a run has it.
WRITTEN_MEMBERS = frozenset(["daq_event_type", ERRORS, "recon_events", "run_number",
                             "spill_number"])
_DECODER = json.JSONDecoder()
_WHITE_SPACE = re.compile(r"[ \t\n\r]*")


def member_names(values, option):
    """The names of repeated and comma-separated option values."""
    names = [name.strip() for value in values for name in value.split(",")]
    for name in names:
        if not name:
            raise UsageError("%s needs member names, such as mc_events, not an empty one"
                             % option)
        if "." in name or "[" in name:
            raise UsageError("%s takes top-level members of the spill document only, not %s"
                             % (option, name))
    return names


def member_spans(text):
    """(name, start, end) of each top-level member of the JSON object text,
    from the opening quote of its name to the end of its value; None when
    text is not an object."""
    position = _skip(text, 0)
    if not text.startswith("{", position):
        return None
    position = _skip(text, position + 1)
    spans = []
    if text.startswith("}", position):
        return spans
    while True:
        start = position
        name, position = _DECODER.raw_decode(text, position)
        position = _skip(text, _skip(text, position) + 1)  # past the colon
        _, position = _DECODER.raw_decode(text, position)
        spans.append((name, start, position))
        position = _skip(text, position)
        if not text.startswith(",", position):
            return spans
        position = _skip(text, position + 1)


def _skip(text, position):
    return _WHITE_SPACE.match(text, position).end()


class OutputSelection(object):
    """Drops the members named in drop, or keeps only those in keep (and
    errors); with neither, writes each document as it is."""

    def __init__(self, drop=(), keep=()):
        self._drop = frozenset(drop)
        self._keep = frozenset(keep) | frozenset([ERRORS]) if keep else None
        self._option, self._named = ("--keep", keep) if keep else ("--drop", drop)

    def __bool__(self):
        return bool(self._drop) or self._keep is not None

    __nonzero__ = __bool__

    def _kept(self, name):
        if self._keep is not None:
            return name in self._keep
        return name not in self._drop

    def apply(self, text):
        """The compact JSON text of one document with the chosen members."""
        return self.choose(text)[0]

    def choose(self, text):
        """(the text of apply, the names of the members text holds)."""
        spans = member_spans(text) if self else None
        if spans is None:
            return text, ()
        return ("{%s}" % ",".join(text[start:end] for name, start, end in spans
                                  if self._kept(name)),
                tuple(name for name, _, _ in spans))

    def refuse_misspelt(self, present):
        """Refuses a member named that none of the documents held, whose
        members are present, unless the framework may write it."""
        missing = [name for name in self._named
                   if name not in present and name not in WRITTEN_MEMBERS]
        if missing:
            raise UsageError("%s %s: no spill has %s; the spills have %s"
                             % (self._option, ",".join(missing),
                                "this member" if len(missing) == 1 else "these members",
                                ", ".join(sorted(present)) or "no members"))
