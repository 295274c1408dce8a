"""A range of one file appended to another inside the kernel, its bytes never
copied through the process: by copy_file_range where the file system copies
between its own files (ext4, xfs, btrfs), else by sendfile, which copies
from a file's pages into any file (tmpfs, two file systems). Python 2.7 has
neither call; its merges copy through the process."""
from __future__ import absolute_import

import errno
import os

# What a call gives where it cannot copy between the two files (another file
# system, an older kernel): the next way is tried.
_NO_KERNEL_COPY = (errno.EXDEV, errno.EINVAL, errno.ENOSYS, errno.EOPNOTSUPP)


# A range of the source, from an offset, moves the target's position only.
def _range_copied_by_copy_file_range(source, offset, size, target):
    return os.copy_file_range(source, target, size, offset)


def _range_copied_by_sendfile(source, offset, size, target):
    return os.sendfile(target, source, offset, size)


class KernelCopy(object):
    """The ways the kernel copies into one output, each dropped once it has
    refused."""

    def __init__(self):
        self._range_ways = []
        if hasattr(os, "copy_file_range"):
            self._range_ways.append(_range_copied_by_copy_file_range)
        if hasattr(os, "sendfile"):
            self._range_ways.append(_range_copied_by_sendfile)

    def append_range(self, source, offset, size, target):
        """Whether the size bytes at offset of the file at descriptor source
        were appended to the descriptor target at its position, source's own
        position left as it was; false, with nothing appended, where the
        kernel cannot copy between the two. Raises OSError for any other
        failure, and for a source that ends before the range does."""
        while self._range_ways:
            copied = 0
            try:
                while copied < size:
                    block = self._range_ways[0](source, offset + copied, size - copied, target)
                    if not block:
                        raise OSError(errno.EIO, "the file ends before the bytes to copy")
                    copied += block
                return True
            except OSError as error:
                if copied or error.errno not in _NO_KERNEL_COPY:
                    raise
                self._range_ways.pop(0)
        return False
