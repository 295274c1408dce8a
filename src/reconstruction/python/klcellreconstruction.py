"""The KL cell reconstruction's registration with the framework's package,
which the build puts in nebu.modules: the map module it offers,
nebu.KLCellReconstruction, of the digitizer's release. Its extension is
loaded when a run first asks for the type: a digitize without
reconstruction does without it."""
from __future__ import absolute_import

from .ardonel import RELEASE

MAP_MODULE_NAMES = (("_KLCellReconstruction", "KLCellReconstruction"),)
__all__ = ["MAP_MODULE_NAMES", "RELEASE"]
