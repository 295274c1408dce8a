"""Reading ahead on a thread of its own: the spills of the next batch are
read and their lines found while the run's thread digitizes the batch
before, which lets go of the interpreter's lock for that time.

One item is made ahead of the one the run's thread works on, so the run
holds at most two batches of spill text, unless more are asked for; after
a large item (a long line) the next is made only once the run's thread asks
for it, so that the run holds one long line at a time. Where the items can
say that none follows them, the first is made on the run's thread, and the
thread starts only when more may follow: a run of one batch starts none."""
from __future__ import absolute_import

import collections

from ardonel_run.thread_locks import WAIT_SECONDS, plain_lock_and_condition


class ReadAhead(object):
    """The items of iterable, in order, made on a thread of its own; what
    making one raises is raised in its place. is_large(item) says whether
    an item is large; ahead is how many may wait to be taken. is_last(item),
    when given, says that no item follows it: the first item is then made
    on the caller's thread, and so is every later one after a last item."""

    def __init__(self, iterable, is_large, ahead=1, is_last=None):
        self._iterable = iter(iterable)
        self._is_large = is_large
        self._ahead = ahead
        self._is_last = is_last
        self._made_here = False
        self._lock = self._condition = None
        self._made = collections.deque()
        self._asking = False
        self._last_large = False
        self._ended = False
        self._failure = None
        self._stopping = False
        self._thread = None

    def __iter__(self):
        return self

    def __next__(self):
        if self._made_here:
            return next(self._iterable)
        if self._thread is None and self._is_last is not None:
            return self._first_item()
        self.start()
        with self._lock:
            self._asking = True
            self._condition.notify_all()
            while not self._made and not self._ended:
                self._condition.wait(WAIT_SECONDS)
            self._asking = False
            if self._made:
                self._condition.notify_all()
                return self._made.popleft()
        self._thread.join()
        if self._failure is not None:
            raise self._failure
        raise StopIteration

    next = __next__

    def _first_item(self):
        """The first item, made here; the thread that makes the next starts
        unless it is the last."""
        self._made_here = True
        item = next(self._iterable)
        if not self._is_last(item):
            self._made_here = False
            self._last_large = self._is_large(item)
            self.start()
        return item

    def close(self):
        """Stops making items. A thread that waits on its input (a pipe) is
        left to end by itself: nothing reads what it makes."""
        if self._thread is None:
            self._stopping = True
            return
        with self._lock:
            self._stopping = True
            self._condition.notify_all()

    def start(self):
        """Starts making items, if not yet begun; the first next() does."""
        if self._thread is not None:
            return
        import threading
        self._lock, self._condition = plain_lock_and_condition()
        self._thread = threading.Thread(target=self._make_items)
        self._thread.daemon = True
        self._thread.start()

    def _make_items(self):
        try:
            if self._next_wanted():
                for item in self._iterable:
                    if not self._hand_over(item):
                        break
        except BaseException as failure:
            self._failure = failure
        with self._lock:
            self._ended = True
            self._condition.notify_all()

    def _hand_over(self, item):
        """Hands item over; waits until the next may be made, false when
        no more are wanted."""
        with self._lock:
            self._made.append(item)
            self._last_large = self._is_large(item)
            self._condition.notify_all()
        return self._next_wanted()

    def _next_wanted(self):
        """Waits until the next item may be made; false when no more are
        wanted."""
        with self._lock:
            # No signal is taken on this thread: it may wait without steps.
            while not self._stopping and (len(self._made) >= self._ahead or
                                          (self._last_large and not self._asking)):
                self._condition.wait()
            return not self._stopping
