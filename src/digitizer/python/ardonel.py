"""The KL digitizer's registration with the framework's package, which the
build puts in nebu.modules: the map module it offers, nebu.Ardonel, and the
release of the digitizer and its run control, declared here alone."""
from __future__ import absolute_import

from _Ardonel import Ardonel

MAP_MODULES = (Ardonel,)
RELEASE = "0.2.0"
