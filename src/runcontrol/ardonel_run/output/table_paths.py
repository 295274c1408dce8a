"""Which outputs are HDF5 files of tables, by their name: digitize, export
and merge ask, and only export loads the table files' code."""
from __future__ import absolute_import

HDF5_SUFFIXES = (".h5", ".hdf5")


def is_hdf5_path(path):
    """Whether path names an HDF5 file of tables (.h5, .hdf5)."""
    return path is not None and path.lower().endswith(HDF5_SUFFIXES)
