"""The locks of the run control's own threads, and the step in which its
thread waits for them or for its workers.

Their locks are plain locks, taken by `with` on the lock itself: under 2.7 a
reentrant lock, or a condition's own `with`, is taken in Python code, where
the interrupt of a run can leave it taken by nobody, and the run hangs."""
from __future__ import absolute_import

# The run's thread waits in short steps, so that an interrupt reaches it
# under 2.7 too.
WAIT_SECONDS = 0.2


def plain_lock_and_condition():
    """A plain lock, and a condition on it; take the lock, never the
    condition, with `with`."""
    # Loaded by the first of them: a run of one batch starts no thread.
    import threading
    lock = threading.Lock()
    return lock, threading.Condition(lock)
