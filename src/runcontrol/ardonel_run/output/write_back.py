"""An output's bytes on their way to disk while the run goes on: once a block
is written, the kernel is asked to start writing it out (Linux's
sync_file_range, which waits for nothing), so that the sync before the
output is renamed, which waits for every byte, finds little left to do.
Where the call is missing, that sync does all of it, as it would anyway."""
from __future__ import absolute_import

# Start writing the dirty pages of the range, without waiting for them.
SYNC_FILE_RANGE_WRITE = 2
# The first bytes of an output are left to the sync: a small output needs no
# hint, nor the few milliseconds of loading ctypes for it.
WRITE_BACK_FROM_BYTES = 8 << 20

_sync_file_range = None
_looked_up = False


def _looked_up_call():
    """libc's sync_file_range, looked up (with ctypes) on first use; None
    where there is none."""
    global _sync_file_range, _looked_up
    if not _looked_up:
        _looked_up = True
        try:
            import ctypes
            call = ctypes.CDLL(None, use_errno=True).sync_file_range
        except (AttributeError, ImportError, OSError):
            return None
        call.argtypes = [ctypes.c_int, ctypes.c_int64, ctypes.c_int64, ctypes.c_uint]
        call.restype = ctypes.c_int
        _sync_file_range = call
    return _sync_file_range


def start_write_back(descriptor, offset, size):
    """Asks the kernel to start writing bytes offset to offset + size of the
    file at descriptor to disk. A hint only: a file where it cannot be done
    (a pipe, a closed descriptor) is left to the sync. Blocks are written in
    order: those ending before WRITE_BACK_FROM_BYTES are left to the sync,
    and the first to end past it starts the writing from the file's start."""
    if offset + size < WRITE_BACK_FROM_BYTES:
        return
    if offset < WRITE_BACK_FROM_BYTES:
        offset, size = 0, offset + size
    call = _looked_up_call()
    if call is not None:
        call(descriptor, offset, size, SYNC_FILE_RANGE_WRITE)
