"""What a run did, counted spill by spill, for standard error and for a JSON
summary file."""
from __future__ import absolute_import, division

import collections
import time

from ardonel_run.output.failure_messages import FailureMessages

FIRST_ERRORS_KEPT = 5


class RunSummary(object):
    """Counts of spills, events, KL hits, KL digits and of spills that carry
    recorded errors, with the first few error messages."""

    def __init__(self, clock=time.time):
        self._clock = clock
        self._start = clock()
        self._end = None
        self.spills = 0
        self.blank_lines = 0
        self.events = 0
        self.kl_hits = 0
        self.kl_digits = 0
        self.spills_with_errors = 0
        self.first_errors = []
        self.failures = FailureMessages()
        self.range_text = None
        # What was run: the shard (k, n), the run seed, the input's record.
        self.shard = None
        self.seed = None
        self.input = None

    def add(self, counts):
        """Counts one spill's SpillCounts; returns the lines to show for its
        recorded errors now."""
        self.spills += 1
        self.events += counts.events
        self.kl_hits += counts.kl_hits
        self.kl_digits += counts.kl_digits
        if counts.errors:
            self.spills_with_errors += 1
            room = FIRST_ERRORS_KEPT - len(self.first_errors)
            self.first_errors.extend((counts.index, message) for message in counts.errors[:room])
            return self.failures.add(counts.index, counts.errors)
        return []

    def finish(self, blank_lines, range_text=None):
        """range_text: the range of spills digitized, when not the whole input."""
        self.blank_lines = blank_lines
        self.range_text = range_text
        self._end = self._clock()

    def describe_run(self, shard, seed, input_record):
        self.shard = shard
        self.seed = seed
        self.input = input_record

    @property
    def wall_time(self):
        return (self._end if self._end is not None else self._clock()) - self._start

    @property
    def spills_per_second(self):
        return self.spills / self.wall_time if self.wall_time > 0 else 0.0

    def as_dict(self):
        summary = collections.OrderedDict([
            ("spills", self.spills), ("blank_lines", self.blank_lines),
            ("events", self.events), ("kl_hits", self.kl_hits),
            ("kl_digits", self.kl_digits), ("spills_with_errors", self.spills_with_errors),
            ("first_errors", [collections.OrderedDict([("spill", index), ("message", message)])
                              for index, message in self.first_errors]),
            ("wall_time_s", round(self.wall_time, 3)),
            ("spills_per_second", round(self.spills_per_second, 1))])
        if self.range_text:
            summary["range"] = self.range_text
        if self.spills_with_errors:
            summary["messages"] = self.failures.as_list()
        if self.shard is not None:
            summary["shard"] = collections.OrderedDict([("index", self.shard[0]),
                                                        ("count", self.shard[1])])
            summary["seed"] = self.seed
            summary["input"] = self.input
        return summary

    def text_lines(self):
        """The summary as lines for standard error."""
        lines = ["%d spills, %d events, %d KL hits, %d KL digits"
                 % (self.spills, self.events, self.kl_hits, self.kl_digits)]
        if self.range_text:
            lines.append(self.range_text)
        if self.blank_lines:
            lines.append("%d blank lines skipped" % self.blank_lines)
        lines.extend(self.error_lines())
        lines.append("%.2f s, %.1f spills/s" % (self.wall_time, self.spills_per_second))
        return lines

    def error_lines(self):
        if not self.spills_with_errors:
            return []
        distinct = self.failures.distinct()
        return ["%d spills with recorded errors, %d distinct message%s:"
                % (self.spills_with_errors, distinct, "" if distinct == 1 else "s")
                ] + self.failures.summary_lines()


SUMMED = ("spills", "blank_lines", "events", "kl_hits", "kl_digits", "spills_with_errors")


def combined_summary(summaries):
    """The summary of a run from the JSON summaries of its shards, 0 to N-1:
    counts added (each blank line is counted by one shard), the first
    errors and the messages of all, the wall time of the longest shard.
    Every shard of a range reads the same lines, and names the same range."""
    first = summaries[0]
    combined = collections.OrderedDict((name, sum(summary[name] for summary in summaries))
                                       for name in SUMMED)
    errors = sorted((error for summary in summaries for error in summary["first_errors"]),
                    key=lambda error: error["spill"])
    combined["first_errors"] = errors[:FIRST_ERRORS_KEPT]
    wall_time = max(summary["wall_time_s"] for summary in summaries)
    combined["wall_time_s"] = wall_time
    combined["spills_per_second"] = round(combined["spills"] / wall_time, 1) if wall_time else 0.0
    if "range" in first:
        combined["range"] = first["range"]
    if combined["spills_with_errors"]:
        combined["messages"] = _combined_messages(summaries)
    combined["shard"] = collections.OrderedDict([("index", 0), ("count", 1)])
    combined["seed"] = first.get("seed")
    combined["input"] = whole_input(first.get("input"))
    return combined


def whole_input(record):
    """A shard's input record as one run of the whole input gives it: the
    part of the lines that the shard hashed is the shard's own."""
    if not isinstance(record, dict):
        return record
    return collections.OrderedDict((name, value) for name, value in record.items()
                                   if name != "part")


def _combined_messages(summaries):
    tallies = collections.OrderedDict()
    for summary in summaries:
        for entry in summary.get("messages", []):
            tally = tallies.setdefault(entry["message"], [0, entry["first_spill"]])
            tally[0] += entry["spills"]
            tally[1] = min(tally[1], entry["first_spill"])
    ranked = sorted(tallies.items(), key=lambda item: (-item[1][0], item[1][1]))
    return [collections.OrderedDict([("message", message), ("spills", spills),
                                     ("first_spill", first_spill)])
            for message, (spills, first_spill) in ranked]
