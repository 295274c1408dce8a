"""JSON files read strictly: bounded in size, a file where a file is meant,
and every key once. A second value for a key would silently replace the
first (a second "channels" dropping every channel), so it is refused with
the line of each."""
from __future__ import absolute_import

import collections
import errno
import fcntl
import json
import os
import stat

from ardonel_run.run_errors import UsageError

# Datacards, calibration files, manifests and run records are small: a file
# past this is no such file (/dev/zero, a spill file named by mistake).
JSON_FILE_LIMIT_BYTES = 64 << 20


class DuplicateKey(ValueError):
    """A key given twice in one object."""

    def __init__(self, key):
        ValueError.__init__(self, key)
        self.key = key


def read_bounded(path, what, streams=False, limit=JSON_FILE_LIMIT_BYTES):
    """The bytes of the file at path, at most limit of them. Only a regular
    file is read, unless streams allows a pipe or a device too (--geometry
    <(...)); a FIFO is opened without waiting for a writer, so that a run
    named one by mistake does not hang."""
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_NOCTTY", 0))
    except OSError as error:
        raise UsageError("cannot read %s %s: %s" % (what, path, error.strerror))
    try:
        kind = os.fstat(descriptor).st_mode
        if stat.S_ISDIR(kind):
            raise UsageError("cannot read %s %s: %s" % (what, path, os.strerror(errno.EISDIR)))
        if not stat.S_ISREG(kind) and not streams:
            raise UsageError("%s %s is not a regular file" % (what, path))
        if not stat.S_ISREG(kind):
            _wait_for_data(descriptor)
        data = _read_up_to(descriptor, limit + 1, what, path)
    finally:
        os.close(descriptor)
    if len(data) > limit:
        raise UsageError("%s %s is larger than %d bytes" % (what, path, limit))
    return data


def _wait_for_data(descriptor):
    # A stream is read as it comes: blocking again, now that it is open.
    flags = fcntl.fcntl(descriptor, fcntl.F_GETFL)
    fcntl.fcntl(descriptor, fcntl.F_SETFL, flags & ~os.O_NONBLOCK)


def _read_up_to(descriptor, count, what, path):
    pieces, total = [], 0
    while total < count:
        try:
            piece = os.read(descriptor, min(count - total, 1 << 20))
        except OSError as error:
            raise UsageError("cannot read %s %s: %s" % (what, path, error.strerror))
        if not piece:
            break
        pieces.append(piece)
        total += len(piece)
    return b"".join(pieces)


def loads_strict(text, what, path):
    """The JSON value of text, objects as ordered dictionaries; a key given
    twice in one object is refused, naming it and the lines of both."""
    try:
        return json.loads(text, object_pairs_hook=_pairs_once)
    except DuplicateKey as duplicate:
        raise _twice(text, duplicate.key, what, path)
    except ValueError as error:  # Bytes that are not text, too.
        raise UsageError("%s %s is not JSON: %s" % (what, path, error))


def refuse_duplicate_keys(text, what, path):
    """Refuses a key given twice in one object of the JSON text, as
    loads_strict does; text that is no JSON is left to its reader to name."""
    try:
        json.loads(text, object_pairs_hook=_pairs_once)
    except DuplicateKey as duplicate:
        raise _twice(text, duplicate.key, what, path)
    except ValueError:
        pass


def _twice(text, key, what, path):
    first, second = duplicate_key_lines(text, key)
    return UsageError("%s %s gives key %s twice: at line %d and at line %d"
                      % (what, path, key, first, second))


def read_json_object(path, what, streams=False, uncomment=None):
    """The JSON object in the file at path, keys in file order, read as
    read_bounded reads it; uncomment, when given, turns the text into JSON
    first (comments into white space)."""
    data = read_bounded(path, what, streams)
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise UsageError("%s %s is not JSON: %s" % (what, path, error))
    document = loads_strict(uncomment(text) if uncomment else text, what, path)
    if not isinstance(document, dict):
        raise UsageError("%s %s must hold a JSON object" % (what, path))
    return document


def _pairs_once(pairs):
    document = collections.OrderedDict()
    for key, value in pairs:
        if key in document:
            raise DuplicateKey(key)
        document[key] = value
    return document


def duplicate_key_lines(text, key):
    """The lines (from 1) of the first two places where key is given twice
    in one object of the JSON text."""
    objects = []
    line = 1
    position, length = 0, len(text)
    while position < length:
        character = text[position]
        if character == "\n":
            line += 1
        elif character == "{":
            objects.append({})
        elif character == "}":
            objects.pop()
        elif character == '"':
            end = string_end(text, position)
            if objects and _is_key(text, end):
                name = json.loads(text[position:end])
                if name == key and name in objects[-1]:
                    return objects[-1][name], line
                objects[-1].setdefault(name, line)
            line += text.count("\n", position, end)
            position = end
            continue
        position += 1
    return 0, 0


def string_end(text, opening):
    """The position after the string that opens at opening."""
    position = opening + 1
    while position < len(text):
        if text[position] == "\\":
            position += 2
        elif text[position] == '"':
            return position + 1
        else:
            position += 1
    return position


def _is_key(text, end):
    while end < len(text) and text[end] in " \t\r\n":
        end += 1
    return text.startswith(":", end)
