"""The failures recorded in the spills of a run, shown so that a bad constant
over a million spills stays readable: each distinct message in full for its
first few spills, then counted."""
from __future__ import absolute_import

import collections

from ardonel_run.run_errors import one_line

SHOWN_IN_FULL = 3
# Messages that differ spill by spill (a hit's place in its event) would
# still flood; past these, new messages are only counted.
DISTINCT_SHOWN = 10
DISTINCT_LISTED = 20
DISTINCT_TRACKED = 1000


class _Tally(object):
    def __init__(self, first_spill):
        self.first_spill = first_spill
        self.spills = 0
        self.shown = 0


class FailureMessages(object):
    """Counts the spills of each distinct recorded message ("module:
    message"), and gives the lines to show as spills come in and at the end."""

    def __init__(self):
        self._tallies = collections.OrderedDict()
        self.untracked_spills = 0
        self._distinct_shown = 0
        self._noted_untracked = False

    def add(self, index, messages):
        """Counts the messages of the spill at index; returns the lines to
        show for it now."""
        lines = []
        for message in collections.OrderedDict.fromkeys(messages):
            tally = self._tally(index, message)
            if tally is None:
                self.untracked_spills += 1
                continue
            tally.spills += 1
            if tally.shown < SHOWN_IN_FULL and self._shown_distinct(tally):
                self._distinct_shown += 1 if not tally.shown else 0
                tally.shown += 1
                lines.append("spill %d: %s" % (index, one_line(message)))
            elif tally.shown == 0 and not self._noted_untracked:
                self._noted_untracked = True
                lines.append("more distinct messages than %d: the others are counted in the "
                             "summary" % DISTINCT_SHOWN)
        return lines

    def _tally(self, index, message):
        tally = self._tallies.get(message)
        if tally is None and len(self._tallies) < DISTINCT_TRACKED:
            tally = self._tallies[message] = _Tally(index)
        return tally

    def _shown_distinct(self, tally):
        return tally.shown or self._distinct_shown < DISTINCT_SHOWN

    def closing_lines(self):
        """The count of the spills whose message was not shown again."""
        return ["and %d more %s: %s" % (tally.spills - tally.shown,
                                        "spill" if tally.spills - tally.shown == 1 else "spills",
                                        one_line(message))
                for message, tally in self._tallies.items()
                if tally.shown and tally.spills > tally.shown]

    def summary_lines(self):
        """Each distinct message with its count of spills, the most frequent
        first, at most DISTINCT_LISTED of them."""
        ranked = sorted(self._tallies.items(), key=lambda item: -item[1].spills)
        lines = ["  %s (first: spill %d): %s" % (_spills(tally.spills), tally.first_spill,
                                                 one_line(message))
                 for message, tally in ranked[:DISTINCT_LISTED]]
        others = sum(tally.spills for _, tally in ranked[DISTINCT_LISTED:]) + self.untracked_spills
        if others:
            lines.append("  and %s with other messages" % _spills(others))
        return lines

    def as_list(self):
        """The tally for the JSON summary."""
        ranked = sorted(self._tallies.items(), key=lambda item: -item[1].spills)
        return [collections.OrderedDict([("message", message), ("spills", tally.spills),
                                         ("first_spill", tally.first_spill)])
                for message, tally in ranked]

    def distinct(self):
        return len(self._tallies) + (1 if self.untracked_spills else 0)


def _spills(count):
    return "%d spill%s" % (count, "" if count == 1 else "s")
