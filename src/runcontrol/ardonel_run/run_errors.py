"""The errors that end a run before any spill is digitized; each becomes a
one-line message and exit status 2."""


class UsageError(Exception):
    """Bad arguments, unreadable input or datacards, or a failed birth."""
