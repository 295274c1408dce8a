"""./ardonel reconstruct DIGITS -o CELLS: the KL cells of digitized spills,
line by line, through the module's native batch call."""
from __future__ import absolute_import

import json
import sys

from ardonel_run.input.spill_source import open_input
from ardonel_run.kl.datacards import checked_datacards, parse_setting
from ardonel_run.kl.datacards_keys import CHAIN_KEYS
from ardonel_run.kl.datacards_report import report_datacards
from ardonel_run.kl.spill_digitizer import BATCH_BYTES, BATCH_SPILLS, born_reconstruction
from ardonel_run.compat import to_bytes
from ardonel_run.output.atomic_output import AtomicOutput

EXIT_OK = 0
EXIT_RECORDED_ERRORS = 3


class ReconstructCommand(object):
    """One run of reconstruct with the parsed command-line options."""

    def __init__(self, options, run_log=None):
        self._options = options
        settings = [parse_setting(setting) for setting in options.settings]
        self._datacards = checked_datacards(options.datacards, options.geometry, settings,
                                            options.strict, CHAIN_KEYS)
        self.spills = 0
        self.spills_with_errors = 0

    def run(self):
        """Reconstructs every line of the input; the exit status."""
        report_datacards(self._datacards, self._options, self._say, CHAIN_KEYS)
        reconstruction = born_reconstruction(json.dumps(self._datacards))
        lines, _ = open_input(self._options.input)
        with AtomicOutput(self._options.output) as output:
            for batch in _batches(lines):
                output.write(self._reconstructed(reconstruction, batch))
            output.finish()
        reconstruction.death()
        self._say("reconstructed %d spills, %d with recorded errors"
                  % (self.spills, self.spills_with_errors))
        if self.spills_with_errors and not self._options.recorded_errors_ok:
            return EXIT_RECORDED_ERRORS
        return EXIT_OK

    def _reconstructed(self, reconstruction, batch):
        """The output text of a batch of lines; a line whose reconstruction
        raised keeps the failure, recorded as the run control records one."""
        output, counts = reconstruction.reconstruct_lines(b"".join(batch))
        pieces, start = [], 0
        for size, _, _, _, errors in counts:
            self.spills += 1
            if errors:
                self.spills_with_errors += 1
            if size < 0:
                document = {"errors": {"run_control": errors}}
                pieces.append(to_bytes(json.dumps(document, separators=(",", ":"))) + b"\n")
                continue
            pieces.append(output[start:start + size])
            start += size
        return b"".join(pieces)

    def _say(self, line):
        if not getattr(self._options, "quiet", False):
            sys.stderr.write("ardonel reconstruct: %s\n" % line)


def _batches(lines):
    """The non-blank lines, each ending in a line break, in batches of
    BATCH_SPILLS or fewer that reach BATCH_BYTES."""
    batch, size = [], 0
    for line in lines:
        if not line.strip():
            continue
        if not line.endswith(b"\n"):
            line += b"\n"
        batch.append(line)
        size += len(line)
        if len(batch) >= BATCH_SPILLS or size >= BATCH_BYTES:
            yield batch
            batch, size = [], 0
    if batch:
        yield batch
