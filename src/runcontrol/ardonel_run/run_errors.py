"""The errors that end a run; each becomes a message on standard error."""


class UsageError(Exception):
    """Bad arguments, unreadable input or datacards, outputs that cannot be
    written, or a failed birth: the run ends before any spill is digitized,
    with exit status 2."""


class DatacardsError(UsageError):
    """Datacards that the digitizer would not read as meant: every problem
    found, one line each."""

    def __init__(self, problems):
        UsageError.__init__(self, "\n".join(problems))
        self.problems = problems


class RunFailure(Exception):
    """The run cannot go on, as when a worker process dies: exit status 1."""


def one_line(text):
    """text on one line with every character kept: its line breaks as the
    escapes \\n and \\r (a parse error's message spans lines)."""
    return text.replace("\r", "\\r").replace("\n", "\\n")
