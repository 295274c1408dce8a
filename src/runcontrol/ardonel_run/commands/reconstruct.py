"""./ardonel reconstruct DIGITS -o CELLS: the KL cells of digitized spills,
line by line, run as digitize runs (a manifest, --jobs, --shard), with the
datacards of the digits' manifest."""
from __future__ import absolute_import

from ardonel_run.commands.digitize import DigitizeCommand
from ardonel_run.commands.digits_provenance import (manifest_digest_record,
                                                    reconstruction_provenance)
from ardonel_run.kl.spill_reconstructor import SpillReconstructor


class ReconstructCommand(DigitizeCommand):
    """One run of reconstruct with the parsed command-line options: the
    digitize run's machinery with the reconstruction alone in place of the
    module chain, and the digits' own manifest as its input's provenance."""

    COMMAND = "reconstruct"

    def _chosen_datacards(self, settings):
        """The datacards of the digits' run, with the reconstruction's keys
        that the options give; the seed is the run's, for the manifest."""
        provenance = reconstruction_provenance(self._options.input, self._options.datacards,
                                               self._options.geometry, settings,
                                               self._options.strict)
        for warning in provenance.warnings:
            self._say(warning)
        if manifest_digest_record(self._options.input) is None:
            self._note("no manifest beside the digits: datacards " + provenance.source)
        self._seed = provenance.seed
        return provenance.datacards

    def _born(self, datacards_text, copy_path, geometry):
        return SpillReconstructor(datacards_text)

    def _scan_hits(self, input_path, geometry_path):
        """The hits were scanned when the digits were made."""

    def _input_record(self, summary):
        record = DigitizeCommand._input_record(self, summary)
        record["manifest"] = manifest_digest_record(self._options.input)
        return record
