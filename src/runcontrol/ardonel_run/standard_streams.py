"""Standard input, output and error closed by the caller (`<&-`, `>&-`)."""
import os
import sys

_CLOSED = set()


def hold_closed_standard_streams():
    """Puts the null device where a standard stream's descriptor was closed,
    so that no file the run opens takes descriptor 0, 1 or 2 and receives
    what is meant for standard output, or the digitizer's messages; remembers
    which were closed, so that reading or writing them can be refused."""
    for descriptor in (0, 1, 2):
        try:
            os.fstat(descriptor)
        except OSError:
            _CLOSED.add(descriptor)
            null = os.open(os.devnull, os.O_RDWR)
            if null != descriptor:
                os.dup2(null, descriptor)
                os.close(null)
    if sys.stderr is None:
        sys.stderr = open(os.devnull, "w")


def is_closed(descriptor):
    """Whether the caller closed descriptor 0 or 1; Python 3 then has no
    stream for it either."""
    return descriptor in _CLOSED or {0: sys.stdin, 1: sys.stdout}[descriptor] is None


def standard_output_is_a_terminal():
    return not is_closed(1) and sys.stdout.isatty()
