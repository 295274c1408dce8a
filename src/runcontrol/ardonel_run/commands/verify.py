"""./ardonel verify FILE: reads an output again and checks it against its
manifest, its size, its lines (decompressed) and the SHA-256 of its bytes."""
from __future__ import absolute_import

import os

from ardonel_run.output.output_verification import OutputVerification
from ardonel_run.output.run_manifest import manifest_path, read_manifest
from ardonel_run.run_errors import RunFailure, UsageError


def verify_output(path):
    """The closing line for the file at path when it is what its manifest
    says; RunFailure naming the difference when it is not, UsageError when
    it is no file or has no manifest."""
    if not os.path.isfile(path):
        raise UsageError("cannot verify %s: it is not a regular file" % path)
    manifest = read_manifest(path)
    if manifest is None:
        raise UsageError("%s has no manifest %s to be verified against"
                         % (path, manifest_path(path)))
    recorded = manifest["output"]
    difference = OutputVerification().difference(path, recorded)
    if difference is not None:
        raise RunFailure("%s does not match its manifest: %s" % (path, difference))
    # Nothing differs: the file holds what its manifest records.
    return "%s matches its manifest: %d lines, %d bytes, SHA-256 %s" % (
        path, recorded["lines"], recorded["size"], recorded["sha256"])
