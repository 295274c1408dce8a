"""The KL cell reconstruction's registration with the framework's package,
which the build puts in nebu.modules: the map module it offers,
nebu.KLCellReconstruction, of the digitizer's release."""
from __future__ import absolute_import

from _KLCellReconstruction import KLCellReconstruction

from .ardonel import RELEASE

MAP_MODULES = (KLCellReconstruction,)
__all__ = ["MAP_MODULES", "RELEASE"]
