"""The members of a JSON record that the run control wrote and a person may
have edited since (a manifest, a run folder's run.json), checked against
what they must be before anything uses them: each problem is one message
that names the member by its dotted path, never a traceback further on."""
from __future__ import absolute_import

import json
import re

from ardonel_run.compat import text_types
from ardonel_run.run_errors import UsageError

_HEX_DIGEST = re.compile(r"\A[0-9a-f]{64}\Z")
# A wrong value is shown up to this long.
SHOWN_CHARACTERS = 40


class Kind(object):
    """What a member must be: problem(value) is None when it is that, else
    what it must be, in a few words."""

    def __init__(self, description, accepts):
        self.description = description
        self._accepts = accepts

    def problem(self, value, name):
        return None if self._accepts(value) else self.description


def integer(low, high=None):
    """A whole number from low (to high), never true or false."""
    if high is None:
        description = "an integer of %d or more" % low
    else:
        description = "an integer from %d to %d" % (low, high)
    return Kind(description, lambda value: _is_integer(value) and low <= value and
                (high is None or value <= high))


# What the JSON decoder gives for a number, tested first: the abstract
# classes' module is loaded only for another value.
DECODED_INTEGER = int
DECODED_NUMBERS = (int, float)


def _is_integer(value):
    if type(value) is DECODED_INTEGER:
        return True
    import numbers
    return isinstance(value, numbers.Integral) and not isinstance(value, bool)


def _is_real(value):
    if type(value) in DECODED_NUMBERS:
        return True
    import numbers
    return isinstance(value, numbers.Real) and not isinstance(value, bool)


NUMBER = Kind("a number of 0 or more", lambda value: _is_real(value) and value >= 0)
TEXT = Kind("a string", lambda value: isinstance(value, text_types))
FLAG = Kind("true or false", lambda value: isinstance(value, bool))
DIGEST = Kind("a SHA-256 of 64 hex digits",
              lambda value: isinstance(value, text_types) and _HEX_DIGEST.match(value))
ANY_OBJECT = Kind("an object", lambda value: isinstance(value, dict))


class Nullable(Kind):
    def __init__(self, kind):
        Kind.__init__(self, kind.description + " or null", None)
        self._kind = kind

    def problem(self, value, name):
        return None if value is None else self._kind.problem(value, name)


class ListOf(Kind):
    def __init__(self, kind):
        Kind.__init__(self, "a list", None)
        self._kind = kind

    def problem(self, value, name):
        if not isinstance(value, list):
            return self.description
        for index, item in enumerate(value):
            problem = self._kind.problem(item, "%s[%d]" % (name, index))
            if problem is not None:
                raise _Problem("%s[%d]" % (name, index), problem)
        return None


class Record(Kind):
    """An object with these members: (name, kind) each, and (name, kind,
    OPTIONAL) for one that may be absent. Members not named are kept and
    not checked."""

    def __init__(self, members):
        Kind.__init__(self, "an object", None)
        self._members = members

    def problem(self, value, name):
        if not isinstance(value, dict):
            return self.description
        for member in self._members:
            inner = member[0] if not name else "%s.%s" % (name, member[0])
            if member[0] not in value:
                if len(member) == 2:
                    raise _Problem(inner, "missing")
                continue
            problem = member[1].problem(value[member[0]], inner)
            if problem is not None:
                raise _Problem(inner, problem)
        return None


OPTIONAL = "optional"


class _Problem(Exception):
    def __init__(self, member, problem):
        Exception.__init__(self, member)
        self.member = member
        self.problem = problem


def check_members(document, record, what, path):
    """Refuses document, the JSON object read from path, unless it is the
    Record record: UsageError names the first member that is not."""
    try:
        record.problem(document, "")
    except _Problem as found:
        if found.problem == "missing":
            raise UsageError("%s %s lacks %s" % (what, path, found.member))
        raise UsageError("%s %s: %s must be %s, not %s" % (what, path, found.member,
                                                           found.problem,
                                                           _shown(_at(document, found.member))))


def _at(document, member):
    """The value at the dotted path member ("shards[2].path") of document."""
    value = document
    for name, index in re.findall(r"([^.\[\]]+)|\[(\d+)\]", member):
        value = value[name] if name else value[int(index)]
    return value


def _shown(value):
    text = json.dumps(value, sort_keys=True)
    return text if len(text) <= SHOWN_CHARACTERS else text[:SHOWN_CHARACTERS - 3] + "..."
