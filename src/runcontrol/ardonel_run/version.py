"""What ./ardonel --version prints and a run's manifest records: the
release, the commit of the checkout it runs from, and the interpreter."""
from __future__ import absolute_import

import os
import platform
import subprocess

CHECKOUT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                         os.pardir, os.pardir))


def checkout_commit():
    """The short commit of the git checkout that holds the run control, with
    "+changes" when its files differ from it; None outside a checkout."""
    if not os.path.exists(os.path.join(CHECKOUT, ".git")):
        return None
    try:
        with open(os.devnull, "wb") as null:
            commit = subprocess.check_output(["git", "-C", CHECKOUT, "rev-parse", "--short",
                                              "HEAD"], stderr=null).decode("ascii").strip()
            changes = subprocess.check_output(["git", "-C", CHECKOUT, "status", "--porcelain",
                                               "--untracked-files=no"], stderr=null)
    except (OSError, subprocess.CalledProcessError):
        return None
    return commit + ("+changes" if changes.strip() else "")


def program_version():
    """The release and, run from a checkout, its commit: what a run's
    manifest records."""
    from nebu import __version__
    commit = checkout_commit()
    return __version__ + (" (git %s)" % commit if commit else "")


def interpreter():
    return "%s %s" % (platform.python_implementation(), platform.python_version())


def version_text():
    return "ardonel %s, Python %s" % (program_version(), platform.python_version())
