"""The points a scatter panel draws: at most DRAWN_AT_MOST of them, every
k-th in file order, so that a figure of millions of deposits still shows
where they are dense and is drawn in seconds. Whatever a panel counts or
measures, it measures on all of them."""
from __future__ import absolute_import, division

DRAWN_AT_MOST = 40000


def thinned(rows):
    """(every k-th row of rows, k), k the smallest step that leaves at most
    DRAWN_AT_MOST rows."""
    step = max(1, -(-len(rows) // DRAWN_AT_MOST))
    return rows[::step], step


def thinning_note(step):
    """What a legend adds when a panel drew only every step-th point."""
    return "" if step == 1 else ", 1 in {0:,} drawn".format(step)
