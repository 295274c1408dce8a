"""./ardonel merge: interleaves the outputs of the shards 0/N to N-1/N of a
run back into the spill order of the whole input.

Before it writes anything, merge reads the manifest beside each shard
output, in whatever order the files are given, orders them by shard, and
refuses a set that is not the complete output of one run: a shard missing
or given twice, shards of different runs (N, seed, the input's digest,
datacards, the calibration file's and the geometry's digests, members,
range, the code's version), and a file that is not what its manifest says
(cut short, lines or digest changed). Files without a
manifest are merged only when asked for, by their spill counts and in the
order given."""
from __future__ import absolute_import

import collections
import json
import os

from ardonel_run.input.compressed_files import MAGIC_BYTES, by_magic, by_suffix
from ardonel_run.input.input_digest import InputDigest
from ardonel_run.input.spill_source import open_input
from ardonel_run.output.atomic_output import AtomicOutput, OutputSet
from ardonel_run.output.indexed_lines import indexed_files
from ardonel_run.output.output_clashes import refuse_clashes
from ardonel_run.output.run_manifest import (ManifestOutput, StaleManifest, has_manifest,
                                             manifest_path, manifest_text, output_record,
                                             read_manifest, shard_record, spills_record)
from ardonel_run.output.run_summary import combined_summary, whole_input
from ardonel_run.output.table_paths import is_hdf5_path
from ardonel_run.parallel.cpu_allotment import usable_cores
from ardonel_run.run_errors import RunFailure, UsageError

# The mean line below which the shards' lines are read and written, not
# copied one by one inside the kernel.
KERNEL_COPY_LINE_BYTES = 16 << 10
# What the shards of one run share, with the word that names it in a refusal.
SHARED = [("seed", "seeds"), ("datacards", "datacards"), ("calibration", "calibration files"),
          ("geometry", "geometry files"), ("members", "member selections"), ("range", "ranges"),
          ("version", "versions"), ("reconstruction", "reconstructions")]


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


class Shard(object):
    """A shard output and its manifest."""

    def __init__(self, path, manifest):
        self.path = path
        self.manifest = manifest
        self.index = manifest["shard"]["index"]
        self.count = manifest["shard"]["count"]

    @property
    def name(self):
        return "%s (shard %d/%d)" % (self.path, self.index, self.count)


def ordered_shards(paths, manifests):
    """The Shards of paths ordered by shard index, once they are checked
    to be every shard of one run; UsageError names the first thing that
    is wrong."""
    shards = sorted((Shard(path, manifest) for path, manifest in zip(paths, manifests)),
                    key=lambda shard: shard.index)
    _refuse_indices_past_count(shards)
    _refuse_mixed_counts(shards)
    _refuse_duplicates(shards)
    _refuse_missing(shards)
    for member, what in SHARED:
        _refuse_different(shards, member, what)
    _refuse_different_inputs(shards)
    _refuse_uneven_spills(shards)
    return shards


def _refuse_indices_past_count(shards):
    for shard in shards:
        if shard.index >= shard.count:
            raise UsageError("manifest %s: shard.index must be below shard.count, not %d of %d"
                             % (manifest_path(shard.path), shard.index, shard.count))


def _refuse_mixed_counts(shards):
    for shard in shards[1:]:
        if shard.count != shards[0].count:
            raise UsageError("shards of different N: %s is shard %d/%d, %s is shard %d/%d"
                             % (shards[0].path, shards[0].index, shards[0].count,
                                shard.path, shard.index, shard.count))


def _refuse_duplicates(shards):
    for first, second in zip(shards, shards[1:]):
        if first.index == second.index:
            raise UsageError("shard %d/%d given twice: %s and %s"
                             % (first.index, first.count, first.path, second.path))


def _refuse_missing(shards):
    count = shards[0].count
    missing = sorted(set(range(count)) - set(shard.index for shard in shards))
    if missing:
        raise UsageError("shard%s %s of %d missing: merge needs all of 0/%d to %d/%d"
                         % ("s" if len(missing) > 1 else "", listed(missing), count, count,
                            count - 1, count))


def listed(indices):
    """Sorted indices as a short text, runs of three or more as ranges:
    "1, 4 to 6, 9"."""
    runs = []
    for index in indices:
        if runs and index == runs[-1][1] + 1:
            runs[-1][1] = index
        else:
            runs.append([index, index])
    parts = []
    for first, last in runs:
        if last - first >= 2:
            parts.append("%d to %d" % (first, last))
        else:
            parts.extend(str(index) for index in range(first, last + 1))
    return ", ".join(parts)


def _refuse_different(shards, member, what):
    reference = shards[0]
    for shard in shards[1:]:
        mine, theirs = reference.manifest.get(member), shard.manifest.get(member)
        if mine != theirs:
            raise UsageError("shards of different %s: %s" % (
                what, _difference(member, reference, mine, shard, theirs)))


def _difference(member, reference, mine, shard, theirs):
    """The difference of member between two shards, in a few words."""
    if member == "datacards" and isinstance(mine, dict) and isinstance(theirs, dict):
        key = sorted(key for key in set(mine) | set(theirs) if mine.get(key) != theirs.get(key))[0]
        return "%s is %s in %s, %s in %s" % (key, _shown(mine.get(key)), reference.path,
                                             _shown(theirs.get(key)), shard.path)
    return "%s has %s, %s has %s" % (reference.path, _shown(mine), shard.path, _shown(theirs))


def _shown(value):
    return "none" if value is None else json.dumps(value, sort_keys=True)


def _refuse_different_inputs(shards):
    """The same input, by its size and digest, whatever its path: a stream
    ("-", <(...)) is digested as it is read. A stream that a range cut short
    was hashed only as far as each shard read it, which proves nothing."""
    reference = shards[0].manifest["input"]
    for shard in shards:
        if not shard.manifest["input"]["whole"]:
            raise UsageError("shards of an input read in part: %s read only %d bytes of the "
                             "stream %s, so its digest cannot show that its shards read one "
                             "input; give the input as a file" % (
                                 shard.path, shard.manifest["input"]["size"],
                                 shard.manifest["input"]["path"]))
    for shard in shards[1:]:
        other = shard.manifest["input"]
        if (reference["size"], reference["sha256"]) != (other["size"], other["sha256"]):
            raise UsageError("shards of different inputs: %s read %s (%s bytes, SHA-256 %s), "
                             "%s read %s (%s bytes, SHA-256 %s)"
                             % (shards[0].path, reference["path"], reference["size"],
                                reference["sha256"][:12], shard.path, other["path"],
                                other["size"], other["sha256"][:12]))


def _refuse_uneven_spills(shards):
    """Shard k covers the spills first + k, first + k + N, ..., its count at
    most one below shard 0's, and never above the shard before it."""
    first = shards[0].manifest["range"]["first"]
    counts = [shard.manifest["spills"]["count"] for shard in shards]
    for shard, count in zip(shards, counts):
        spills = shard.manifest["spills"]
        expected = spills_record(first + shard.index, shard.count, count)
        if (spills != expected or shard.manifest["output"]["lines"] != count or
                shard.manifest["summary"]["spills"] != count):
            raise UsageError("the manifest of %s does not describe a shard of its run: it "
                             "covers %s in %d lines, its summary counts %d spills"
                             % (shard.name, _shown(spills), shard.manifest["output"]["lines"],
                                shard.manifest["summary"]["spills"]))
    for before, after, shard in zip(counts, counts[1:], shards[1:]):
        if after > before or after < counts[0] - 1:
            raise UsageError("shards of one run differ by one spill at most: %s holds %d "
                             "spills, %s holds %d" % (shards[0].path, counts[0], shard.path,
                                                      after))


def refuse_changed_files(shards):
    """Reads each shard output once, before anything is written, and
    refuses one that is not what its manifest says. Returns the line index
    of each plain shard output (None for a compressed one), taken on as
    many threads as this process has cores."""
    for shard in shards:
        _refuse_other_size(shard)
    plain = [_is_plain(shard.path) for shard in shards]
    indexed = iter(indexed_files([shard.path for shard, is_plain in zip(shards, plain)
                                  if is_plain], usable_cores()))
    indexes = [next(indexed) if is_plain else None for is_plain in plain]
    for shard, index in zip(shards, indexes):
        if index is None:
            lines, sha256 = _compressed_lines_and_digest(shard.path)
        elif index.error is not None:
            raise UsageError("cannot read shard output %s: %s"
                             % (shard.path, index.error.strerror))
        else:
            lines, sha256 = index.lines, index.sha256
        recorded = shard.manifest["output"]
        if lines != recorded["lines"]:
            raise UsageError("shard output %s holds %d lines, its manifest says %d"
                             % (shard.path, lines, recorded["lines"]))
        if sha256 != recorded["sha256"]:
            raise UsageError("shard output %s does not match its manifest: its SHA-256 "
                             "differs" % shard.path)
    return indexes


def _is_plain(path):
    """Whether the shard output at path is uncompressed, by its name and its
    first bytes."""
    if by_suffix(path) is not None:
        return False
    try:
        with open(path, "rb") as stream:
            return by_magic(stream.read(MAGIC_BYTES)) is None
    except (IOError, OSError) as error:
        raise UsageError("cannot read shard output %s: %s" % (path, error.strerror))


def _compressed_lines_and_digest(path):
    digest = InputDigest(path)
    lines = _count_lines(path, digest)
    return lines, digest.sha256


def copied_interleaved(indexes, output):
    """Whether the lines of the indexed shard outputs were copied into
    output inside the kernel, in the order of the whole input; false, with
    nothing written, where they cannot be: a shard that is not copyable as
    it lies, short lines (a call per line would cost more than reading
    them), an output that is not a plain regular file, or a kernel that
    cannot copy between the files."""
    if None in indexes or not all(index.copyable for index in indexes) or \
            not output.copies_ranges_in_kernel():
        return False
    lines = sum(index.lines for index in indexes)
    size = sum(index.ends[-1] for index in indexes if index.ends)
    if not lines or size < KERNEL_COPY_LINE_BYTES * lines:
        return False
    sources = [os.open(index.path, os.O_RDONLY) for index in indexes]
    try:
        for line, shard in _interleaved_spans(indexes):
            ends = indexes[shard].ends
            start = ends[line - 1] if line else 0
            if not output.copy_range(sources[shard], start, ends[line] - start):
                if output.size:
                    raise RunFailure("cannot write %s: the kernel stopped copying into it"
                                     % output.name)
                return False
    finally:
        for source in sources:
            os.close(source)
    return True


def _interleaved_spans(indexes):
    """(line, shard) of each line of the merged output, once the shards'
    counts are checked to interleave (_refuse_uneven_spills)."""
    counts = [index.lines for index in indexes]
    for line in range(max(counts)):
        for shard, count in enumerate(counts):
            if line < count:
                yield line, shard


def _refuse_other_size(shard):
    """A size other than the manifest's, seen before reading: a compressed
    file cut short would otherwise fail only once it is read."""
    try:
        size = os.path.getsize(shard.path)
    except OSError as error:
        raise UsageError("cannot read shard output %s: %s" % (shard.path, error.strerror))
    recorded = shard.manifest["output"]["size"]
    if size < recorded:
        raise UsageError("shard output %s is cut short: %d bytes, its manifest says %d"
                         % (shard.path, size, recorded))
    if size > recorded:
        raise UsageError("shard output %s holds %d bytes, its manifest says %d: it was "
                         "changed after its run" % (shard.path, size, recorded))


def _count_lines(path, digest):
    """The line breaks of the file at path, decompressed, its own bytes
    going through digest."""
    stream, _ = open_input(path, "shard output", digest)
    try:
        return sum(line.count(b"\n") for line in stream)
    finally:
        digest.finish(read_to_end=True)
        if hasattr(stream, "close"):
            stream.close()


def merged_manifest(shards, output, summary):
    """The manifest of the merged output: the run's, as one unsharded run
    of the range would have it, with the shards' outputs; its spills are
    the lines written."""
    from ardonel_run.version import interpreter
    first = shards[0].manifest
    exit_status = max(shard.manifest["exit_status"] for shard in shards)
    shard_outputs = []
    for shard in shards:
        record = collections.OrderedDict(shard.manifest["output"])
        record["exit_status"] = shard.manifest["exit_status"]
        shard_outputs.append(record)
    return collections.OrderedDict([
        ("manifest", first["manifest"]), ("version", first["version"]),
        ("interpreter", interpreter()), ("shard", shard_record(0, 1)), ("seed", first["seed"]),
        ("range", first["range"]),
        ("spills", spills_record(first["range"]["first"], 1, output.lines)),
        ("input", whole_input(first["input"])), ("datacards", first["datacards"]),
        ("calibration", first["calibration"]),
        ("geometry", first["geometry"]), ("members", first.get("members")),
        ("output", output_record(output)), ("exit_status", exit_status),
        ("summary", summary), ("shards", shard_outputs)] +
        ([("reconstruction", first["reconstruction"])] if "reconstruction" in first else []))


def _refuse_tables(paths):
    """Merge joins JSON lines: HDF5 tables, shards or merged, are refused."""
    for path in paths:
        if is_hdf5_path(path):
            raise UsageError("merge joins shards of JSON lines, not tables (%s): digitize the "
                             "shards with -o NAME.jsonl, merge them, then ./ardonel export the "
                             "merged digits" % path)


def merge_shards(paths, output_path, summary_path=None, without_manifests=False):
    """Writes the interleaved shard outputs to output_path ("-" or None for
    standard output), with its manifest and, given summary_path, the
    combined summary; returns the number of spills."""
    for path in paths:
        if not os.path.exists(path):
            raise UsageError("cannot read shard output %s: No such file or directory" % path)
    _refuse_tables(list(paths) + [output_path])
    manifests = [read_manifest(path) for path in paths]
    if None in manifests:
        missing = paths[manifests.index(None)]
        if not without_manifests:
            raise UsageError("%s has no manifest %s: merge checks each shard against its "
                             "manifest; --without-manifests merges by spill counts alone"
                             % (missing, manifest_path(missing)))
        return _merge_unchecked(paths, output_path, summary_path)
    shards = ordered_shards(paths, manifests)
    manifest = ManifestOutput(output_path) if has_manifest(output_path) else None
    summary_file = AtomicOutput(summary_path, "summary") if summary_path else None
    refuse_clashes(_inputs(paths), _outputs(output_path, manifest, summary_path))
    indexes = refuse_changed_files(shards)
    output = AtomicOutput(output_path)
    with OutputSet([part for part in (summary_file, output, manifest) if part]) as outputs:
        if copied_interleaved(indexes, output):
            output.finish()
            count = output.lines
        else:
            count = _write_lines(interleaved([shard.path for shard in shards]), output)
            output.finish()
        summary = combined_summary([shard.manifest["summary"] for shard in shards])
        record = merged_manifest(shards, output, summary)
        if manifest:
            manifest.write(manifest_text(record))
        if summary_file:
            document = collections.OrderedDict(summary)
            document["manifest"] = record
            summary_file.write(manifest_text(document))
        outputs.commit()
    return count


def _merge_unchecked(paths, output_path, summary_path):
    """The merge of files without manifests, in the order given, checked by
    their spill counts alone."""
    if summary_path:
        raise UsageError("--summary-json needs the shards' manifests, which hold their "
                         "summaries")
    refuse_clashes(_inputs(paths), _outputs(output_path, None, None))
    output = AtomicOutput(output_path)
    with OutputSet([output, StaleManifest(output_path)]) as outputs:
        count = _write_lines(interleaved(paths), output)
        outputs.commit()
    return count


def _write_lines(lines, output):
    count = 0
    for line in lines:
        output.write(line)
        count += 1
    return count


def _inputs(paths):
    inputs = [("shard output", path) for path in paths]
    return inputs + [("manifest", manifest_path(path)) for path in paths
                     if os.path.lexists(manifest_path(path))]


def _outputs(output_path, manifest, summary_path):
    return [("output", output_path), ("manifest", manifest.path if manifest else None),
            ("summary", summary_path)]
