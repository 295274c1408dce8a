"""./ardonel merge: interleaves the outputs of the shards 0/N to N-1/N of a
run back into the spill order of the whole input."""
from __future__ import absolute_import

from ardonel_run.atomic_output import AtomicOutput
from ardonel_run.output_clashes import refuse_clashes
from ardonel_run.run_errors import UsageError
from ardonel_run.spill_source import open_input


def _spill_lines(path):
    stream, _ = open_input(path, "shard output")
    for line in stream:
        if line.strip():
            yield line if line.endswith(b"\n") else line + b"\n"


def interleaved(paths):
    """The lines of the shard outputs at paths (shard k of N at paths[k]) in
    the order of the whole input: spill i is line i // N of shard i % N. Shard
    k holds the spills k, k + N, ..., so the shards' spill counts can only
    fall by one, once, from shard to shard; anything else means the files
    are not the shards of one run in order, and raises UsageError."""
    readers = [_spill_lines(path) for path in paths]
    while True:
        lines = [next(reader, None) for reader in readers]
        present = [line is not None for line in lines]
        if not any(present):
            return
        ended = present.index(False) if False in present else len(paths)
        if any(present[ended:]):
            raise UsageError(_mismatch(paths, ended, present.index(True, ended)))
        for line in lines[:ended]:
            yield line
        if ended < len(paths):
            _check_ended(readers, paths, ended)
            return


def _check_ended(readers, paths, ended):
    """After the first shard runs out, every shard before it holds no more."""
    for shard, reader in enumerate(readers[:ended]):
        if next(reader, None) is not None:
            raise UsageError(_mismatch(paths, ended, shard))


def _mismatch(paths, short, long_):
    return ("shard outputs do not interleave: %s holds too few spills against %s; give the "
            "outputs of shards 0/N to N-1/N of one run, in that order"
            % (paths[short], paths[long_]))


def merge_shards(paths, output_path):
    """Writes the interleaved shard outputs to output_path ("-" or None for
    standard output); returns the number of spills."""
    refuse_clashes([("shard output", path) for path in paths], [("output", output_path)])
    count = 0
    with AtomicOutput(output_path) as output:
        for line in interleaved(paths):
            output.write(line)
            count += 1
    return count
