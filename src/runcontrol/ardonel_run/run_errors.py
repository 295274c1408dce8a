"""The errors that end a run; each becomes a message on standard error."""


class UsageError(Exception):
    """Bad arguments, unreadable input or datacards, or a failed birth: the
    run ends before any spill is digitized, with exit status 2."""


class RunFailure(Exception):
    """The run cannot go on, as when a worker process dies: exit status 1."""
