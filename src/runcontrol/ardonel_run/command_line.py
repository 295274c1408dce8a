"""The run control's command line: ./ardonel SUBCOMMAND [OPTIONS]."""
from __future__ import absolute_import, print_function

import argparse
import errno
import os
import sys

try:
    # The interpreter's own module, loaded already: its wrapper's enums of
    # signals and handlers cost a short run half a millisecond, and the
    # numbers alone are needed here.
    import _signal as signal
except ImportError:  # Python 2.7
    import signal

from ardonel_run.input.padded_lines import MAX_LINE_BYTES
from ardonel_run.run_errors import RunFailure, UsageError
from ardonel_run.run_log import RunLog
from ardonel_run.spill_seeds import DEFAULT_RUN_SEED
from ardonel_run.standard_streams import (hold_closed_standard_streams,
                                          standard_output_is_a_terminal)

PYTHONS = ["3", "2.7"]
EXIT_FAILURE = 1
EXIT_USAGE = 2
EXIT_RECORDED_ERRORS = 3
EXIT_INTERRUPTED = 130
EXIT_BROKEN_PIPE = 128 + signal.SIGPIPE
# The width of the formatters that check the arguments while the parsers
# are built, which print nothing.
BUILDING_WIDTH = 80
# A batch system's stop, a closed terminal, a quit from the keyboard: each
# ends the run as cleanly as an interrupt does, with status 128 + signal.
STOP_SIGNALS = (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)

DESCRIPTION = """\
The KL calorimeter digitizer's run control: digitizes files of simulated
spills (one JSON spill document per line) into KL digits, reproducibly and in
parallel; generates and plots spills."""

LAUNCHER_EPILOG = """\
examples:
  ./ardonel digitize                              the shipped example spills
  ./ardonel check --set KLpmtGain=2500            datacards, cells, expected ADC counts
  ./ardonel generate -o spills.jsonl --spills 1000
  ./ardonel digitize spills.jsonl -o digits.jsonl --jobs 0
  ./ardonel plot digits.jsonl -o digits.png
  ./ardonel export digits.jsonl -o digits.h5      tables for pandas and h5py
  ./ardonel calibrate digits.jsonl -o gains.json  fitted gains and attenuation
  ./ardonel submit --slurm spills.jsonl --shards 8 -o digits.jsonl
  ./ardonel --python 2.7 digitize spills.jsonl -o digits.jsonl
  ./ardonel --version

Run './ardonel SUBCOMMAND --help' for a subcommand's options."""

DIGITIZE_EPILOG = """\
exit status: 0 all spills digitized; 3 some spills carry recorded errors (their
lines are still written); 2 bad usage, unreadable input or datacards, an output
that cannot be written or that another run is writing, a failed birth, or
with --strict a key the KL digitizer does not read or a warning (no output is
written); 1 a file that cannot be read or written while the run goes
on, a closed standard output, or a worker process that dies (no output is
written); 130 interrupted; 143 terminated, 129 hung up, 131 quit; 141 when
the reader of standard output goes away.

examples:
  ./ardonel digitize spills.jsonl -o digits.jsonl
  ./ardonel digitize spills.jsonl -o digits.jsonl --jobs 4 --seed 7
  ./ardonel digitize spills.jsonl -o digits.jsonl --set KLpmtGain=2500
  ./ardonel digitize spills.jsonl -o digits.jsonl --log digitizer.log
  ./ardonel generate -o - --spills 5 | ./ardonel digitize - | head -c 300
  ./ardonel digitize spills.jsonl --shard 2/8 -o digits.2.jsonl
  ./ardonel digitize spills.jsonl --first 537 --count 1 -o spill537.jsonl
  ./ardonel digitize spills.jsonl --drop mc_events -o digits.jsonl.gz"""

SUBMIT_EPILOG = """\
Each shard K of N is a task of one job array: it runs digitize --shard K/N
--jobs 0 on the CPUs of --cpus-per-task, and writes shard.K.jsonl (zero-padded
K) with its manifest into the run folder. The merge job starts once every task
has ended well (spills with recorded errors count as ended well; their errors
stay in the shard's output and manifest) and writes OUTPUT. Tasks run the
interpreter and the module built when this command ran: they never build.

exit status: 0 submitted (or, with --resume, nothing left to submit); 2 bad
usage, datacards that a run would refuse, an input that is not a file, an
output that holds a file (without --force), a run folder that holds a run
already, no Slurm commands or a Slurm that does not answer, and for
--resume a foreign merged output (without --force), changed code (without
--rebuild-all) or a failed run; 1 sbatch refused a job (the jobs submitted are cancelled and the run
folder made is removed).

examples:
  ./ardonel submit --slurm spills.jsonl --shards 8 -o digits.jsonl
  ./ardonel submit --slurm spills.jsonl --shards 100 -o digits.jsonl --cpus-per-task 4 \\
      --partition short --time 30 --set KLpmtGain=2500
  ./ardonel submit --slurm spills.jsonl --shards 8 -o digits.jsonl --sbatch-option=--mem=2G
  ./ardonel status digits.jsonl.run
  ./ardonel submit --resume digits.jsonl.run"""

STATUS_EPILOG = """\
A shard is done when its output and manifest are in the run folder, the
manifest describes this run (its input's digest, seed, range, datacards and
code, shard K of N, as run.json records them) and the output holds the
size, lines and SHA-256 its manifest records (digests cached in the run
folder by size and modification time); a file of another run is named as a
foreign file. Otherwise running, pending or failed as Slurm says of its task
(squeue, and sacct where accounting is kept); missing when neither the files
nor Slurm know of it. The merge likewise.

exit status: 0 the merged output is complete; 4 in progress: shards or the
merge pending or running, none failed; 5 incomplete: a shard or the merge
failed or is missing, and the last line names the next command; 6 failed:
the merged spills carry recorded errors on every spill or on more than
--max-failed-fraction of them; 2 not a run folder.

examples:
  ./ardonel status digits.jsonl.run
  until ./ardonel status digits.jsonl.run >/dev/null; [ $? -ne 4 ]; do sleep 60; done"""

VERIFY_EPILOG = """\
verify reads FILE once: its size, its lines (those of a compressed file
counted decompressed) and the SHA-256 of its bytes must be those of its
manifest FILE.manifest.json.

exit status: 0 the file matches its manifest; 1 it does not, the difference
named; 2 no such file, or no manifest that can be read.

examples:
  ./ardonel verify digits.jsonl
  ./ardonel verify digits.jsonl.gz -q && echo intact"""

MERGE_EPILOG = """\
merge reads the manifest beside each shard output (SHARD_FILE.manifest.json),
orders the shards by their index, and refuses, with status 2 and no output, a
set that is not every shard of one run (a shard missing or given twice,
another N, seed, input, datacards or version) or a file that differs from its
manifest (cut short, or changed).

example, three shards of one run:
  for k in 0 1 2; do ./ardonel digitize spills.jsonl --shard $k/3 -o part$k.jsonl; done
  ./ardonel merge part*.jsonl -o digits.jsonl"""

GENERATE_EPILOG = """\
--energy, --position and --cells fix what a calorimeter study scans; the random
draws stay those of the same seed without them.

examples:
  ./ardonel generate -o spills.jsonl --spills 1000 --events 20 --hits 8 --seed 3
  ./ardonel generate -o scan.jsonl --energy 5,10,20,40 --position 500 --cells 10-12"""

CHECK_EPILOG = """\
exit status: 0 the datacards and the geometry are fit for a run (warnings of
impossible constants or hits aside); 2 they are not (every problem is named),
or with --strict a key the KL digitizer does not read, or a warning.

examples:
  ./ardonel check
  ./ardonel check --datacards my-datacards.json --set KLquantumEff=0.3
  ./ardonel check spills.jsonl --strict
  ./ardonel check --datacards share/datacards-realistic.json --json > true-gains.json"""

EXPORT_EPILOG = """\
The tables: spills, hits, digits and, with truth links, links (the schema is
in the README). An HDF5 file holds each as a chunked, compressed table and
the digits' run manifest as attributes of its root; a folder of CSV tables
holds them in manifest.json.

exit status: 0 written; 2 bad usage, unreadable digits or a line that is no
spill of digits (no output is written), or Python 2.7.

examples:
  ./ardonel export digits.jsonl -o digits.h5
  ./ardonel export digits.jsonl.gz -o tables --first 100 --count 50
  ./ardonel export digits.jsonl -o digits.csv --table digits
  ./ardonel digitize spills.jsonl -o - | ./ardonel export - -o digits.h5
  /usr/bin/python3 -c 'import pandas; print(pandas.read_hdf("digits.h5", "digits"))'"""

PLOT_EPILOG = """\
The datacards, geometry and seed are those of the manifest beside DIGITS (or,
for a copied .h5 of tables, of the manifest its attributes hold); an option
that contradicts them is named in a warning. Without a manifest (standard
input, a copied file of lines) the options are assumed, and the title says so.

examples:
  ./ardonel plot digits.jsonl                     writes digits.png
  ./ardonel plot digits.jsonl.gz -o digits.pdf
  ./ardonel digitize spills.jsonl -o - --set KLpmtGain=2500 |
      ./ardonel plot - -o digits.svg --set KLpmtGain=2500
  ./ardonel plot --performance cells.jsonl       writes cells-performance.png"""


CALIBRATE_EPILOG = """\
The calibration file gives each live channel's gain with its standard error
(gain_error) and fit quality (fit), the dead ones as the run had them, and
each cell's attenuation (cells); digitize and the reconstruction read it.

examples:
  ./ardonel generate -o spills.jsonl --spills 400 --hits 1
  ./ardonel digitize spills.jsonl -o digits.jsonl --datacards share/datacards-realistic.json
  ./ardonel calibrate digits.jsonl -o fitted-calibration.json --plot fits.png
  ./ardonel calibrate beam-digits.jsonl -o fitted-calibration.json --energy 40"""


def _add_datacards_options(parser, shipped_default=True):
    from ardonel_run.kl.datacards import SHIPPED_DATACARDS
    default = "the shipped ones" if shipped_default else (
        "those of the manifest beside the input, else the shipped ones")
    parser.add_argument("--datacards", metavar="FILE",
                        default=SHIPPED_DATACARDS if shipped_default else None,
                        help="the datacards (default: %s); a relative geometry name in them "
                             "lies beside the file" % default)
    parser.add_argument("--geometry", metavar="FILE",
                        help="the geometry file, in place of the datacards' "
                             "simulation_geometry_filename")
    parser.add_argument("--set", metavar="KEY=VALUE", action="append", default=[],
                        dest="settings",
                        help="set one datacard; VALUE is read as JSON, else as a string "
                             "(repeatable)")
    parser.add_argument("--strict", action="store_true",
                        help="refuse datacards keys that the KL digitizer does not read (by "
                             "default they are other modules' keys, named once), and make "
                             "every warning of impossible input an error")


def _add_seed_option(parser):
    parser.add_argument("--seed", type=int, default=DEFAULT_RUN_SEED, metavar="N",
                        help="the run seed; each spill's engine seed comes from it and the "
                             "spill's index (default: %(default)s)")


def _add_range_options(parser):
    parser.add_argument("--first", type=int, default=0, metavar="I",
                        help="digitize from the spill of index I (0-based, blank lines not "
                             "counted); indices and seeds stay those of the whole input")
    parser.add_argument("--count", type=int, metavar="N",
                        help="digitize N spills at most (default: to the end of the input); "
                             "with --shard, a shard of this range")
    members = parser.add_mutually_exclusive_group()
    members.add_argument("--drop", metavar="MEMBER[,MEMBER]", action="append", default=[],
                         help="leave these top-level members out of each written spill, such "
                              "as mc_events (repeatable); the digits are those of a full run")
    members.add_argument("--keep", metavar="MEMBER[,MEMBER]", action="append", default=[],
                         help="write only these top-level members of each spill, and errors "
                              "(repeatable)")


def _add_force_option(parser, default):
    parser.add_argument("--force", action="store_true",
                        help="replace a file at the default output %s (one named with -o is "
                             "replaced without it)" % default)


def _add_level_options(parser):
    levels = parser.add_mutually_exclusive_group()
    levels.add_argument("-v", "--verbose", action="store_true",
                        help="also write the run's log on standard error: timestamped lines "
                             "of its start, its errors, each recorded failure with its stack "
                             "trace, and its summary")
    levels.add_argument("-q", "--quiet", action="store_true",
                        help="no progress, notes or summary on standard error, only errors")
    parser.add_argument("--log", metavar="FILE",
                        help="append the run's log (as -v writes it) to FILE, made if it "
                             "does not exist")


RECONSTRUCT_EPILOG = """\
The datacards are the chain's: the reconstruction reads the digitizer's
constants under their names and its own KLreco keys. They are taken from the
manifest beside DIGITS; the options set the KLreco keys, and one that
contradicts a digitizer key of the manifest is named. A line's cells are the
same bytes as those of digitize --reconstruct, for any --jobs or shards.

examples:
  ./ardonel reconstruct digits.jsonl -o cells.jsonl
  ./ardonel reconstruct digits.jsonl -o cells.jsonl --set KLrecoCalibrationFilename=fit.json"""


def _digitize_options(parser):
    parser.add_argument("input", nargs="?", metavar="INPUT",
                        help="spills as JSON lines, '-' for standard input "
                             "(default: the shipped example spills)")
    parser.add_argument("-o", "--output", metavar="OUTPUT",
                        help="where the digitized spills go, '-' for standard output (default: "
                             "standard output, or digits.jsonl when that is a terminal); a "
                             "file gets its manifest OUTPUT.manifest.json beside it")
    _add_force_option(parser, "digits.jsonl")
    _add_datacards_options(parser)
    _add_seed_option(parser)
    _add_run_options(parser)
    _add_range_options(parser)
    parser.add_argument("--reconstruct", action="store_true",
                        help="also reconstruct the KL cells of each digitized spill "
                             "(recon_events[i].kl_event.kl_cells), in the same pass")
    _add_level_options(parser)


def _add_run_options(parser):
    """The options of how a run of digitize or reconstruct is cut and ends."""
    parser.add_argument("--jobs", type=int, default=1, metavar="N",
                        help="worker processes, 0 for one per core the run may use, as the "
                             "affinity mask or a batch system allots them, less one core in "
                             "five for the run's own work (default: 1); at most 4 per core; "
                             "the output is the same for any N")
    parser.add_argument("--shard", metavar="K/N",
                        help="only the spills whose index is K modulo N; 'ardonel merge' "
                             "joins the shards")
    parser.add_argument("--max-line-bytes", type=int, default=MAX_LINE_BYTES, metavar="N",
                        help="the longest input line read, its line break counted; a longer "
                             "one ends the run with status 2 (default: %d, 512 MiB)"
                             % MAX_LINE_BYTES)
    parser.add_argument("--summary-json", metavar="FILE",
                        help="also write the run summary as JSON to FILE")
    parser.add_argument("--input-digest", metavar="SIZE:SHA256:PART_SHA256",
                        help="for the tasks of ./ardonel submit: the input's size and SHA-256 "
                             "as the submit took them, and the SHA-256 of the shard's part of "
                             "the lines (those whose index is K modulo N); the run hashes only "
                             "its part, fails when it differs, and names the whole input's "
                             "digest in its manifest")
    parser.add_argument("--recorded-errors-ok", action="store_true",
                        help="exit 0, not 3, when spills carry recorded errors; they stay in "
                             "the output, the summary and the manifest (for a batch system "
                             "whose next job waits for success)")


def _reconstruct_options(parser):
    parser.add_argument("input", metavar="DIGITS",
                        help="digitized spills as JSON lines, '-' for standard input")
    parser.add_argument("-o", "--output", required=True, metavar="CELLS",
                        help="where the spills with their cells go, '-' for standard output; "
                             "a file gets its manifest CELLS.manifest.json beside it")
    # None where not given: the manifest beside DIGITS says how they were made.
    _add_datacards_options(parser, shipped_default=False)
    _add_run_options(parser)
    _add_level_options(parser)
    # What a digitize run has and reconstruct does not choose.
    parser.set_defaults(first=0, count=None, drop=[], keep=[], force=False, seed=None,
                        reconstruct=True)


def _submit_options(parser):
    from ardonel_run.batch.batch_run import DEFAULT_MAX_FAILED_FRACTION
    parser.add_argument("input", nargs="?", metavar="INPUT",
                        help="spills as JSON lines, a file that every task reads")
    parser.add_argument("-o", "--output", metavar="OUTPUT",
                        help="the merged file")
    parser.add_argument("--slurm", action="store_true",
                        help="submit to Slurm, with sbatch")
    parser.add_argument("--shards", type=int, metavar="N",
                        help="tasks in the job array, each digitizing one shard K/N")
    parser.add_argument("--run-folder", metavar="FOLDER",
                        help="where the job scripts, shard outputs and logs go (default: "
                             "OUTPUT.run beside OUTPUT)")
    parser.add_argument("--resume", metavar="RUN_FOLDER",
                        help="submit again only the failed or missing shards of that run, "
                             "then its merge; the options of the batch system given with it "
                             "replace those of the first submit")
    parser.add_argument("--rebuild-all", action="store_true",
                        help="with --resume, when the code changed since the submit: "
                             "digitize again with this code every shard of the other")
    parser.add_argument("--force", action="store_true",
                        help="replace a file at OUTPUT; with --resume, a foreign file there")
    parser.add_argument("--retries", type=int, metavar="N",
                        help="submit a shard that failed, or was lost with its node, again "
                             "up to N times by the run itself, each time all tasks of its "
                             "array have ended (default: 0); with --resume, replaces the "
                             "submit's")
    # The run's own retrying job resumes with it.
    parser.add_argument("--retrying", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--max-failed-fraction", type=float, metavar="F",
                        help="the run has failed when more than this fraction of its spills, "
                             "or all of them, carry recorded errors (default: %s); with "
                             "--resume, replaces the submit's" % DEFAULT_MAX_FAILED_FRACTION)
    parser.add_argument("--reconstruct", action="store_true",
                        help="every shard reconstructs the KL cells of its spills too, as "
                             "digitize --reconstruct does")
    _add_datacards_options(parser)
    _add_seed_option(parser)
    _add_range_options(parser)
    _add_level_options(parser)
    batch = parser.add_argument_group("batch system")
    batch.add_argument("--cpus-per-task", type=int, metavar="N",
                       help="CPUs of each task, its digitize's --jobs 0 (default: 1)")
    batch.add_argument("--partition", metavar="NAME", help="the partition (queue)")
    batch.add_argument("--time", metavar="LIMIT",
                       help="each job's time limit, as sbatch takes it: 30, 2:00:00")
    batch.add_argument("--account", metavar="NAME", help="the account charged")
    batch.add_argument("--sbatch-option", metavar="OPTION", action="append", default=[],
                       dest="sbatch_options",
                       help="one more option for sbatch, such as --sbatch-option=--mem=2G "
                            "(repeatable)")


def _status_options(parser):
    parser.add_argument("run_folder", metavar="RUN_FOLDER",
                        help="the run folder that ./ardonel submit wrote")
    _add_level_options(parser)


def _verify_options(parser):
    parser.add_argument("file", metavar="FILE", help="an output with its manifest beside it")
    _add_level_options(parser)


def _check_options(parser):
    parser.add_argument("input", nargs="?", metavar="INPUT",
                        help="spills as JSON lines, a file: warn of every KL hit that lies "
                             "outside its cell or beyond a PMT")
    parser.add_argument("--json", action="store_true",
                        help="print only the resolved datacards and the gain of every "
                             "readout channel at birth, the drawn miscalibration in, as JSON")
    _add_datacards_options(parser)
    _add_level_options(parser)


def _merge_options(parser):
    parser.add_argument("shards", nargs="+", metavar="SHARD_FILE",
                        help="the shard outputs, in any order")
    parser.add_argument("-o", "--output", metavar="OUTPUT",
                        help="the merged file, '-' for standard output (default, unless "
                             "that is a terminal)")
    parser.add_argument("--summary-json", metavar="FILE",
                        help="also write the combined summary of the shards as JSON to FILE")
    parser.add_argument("--without-manifests", action="store_true",
                        help="merge files that have no manifest, given in shard order, "
                             "checked by their spill counts alone: a shard of another run, "
                             "a missing last shard or a changed file goes unnoticed")
    _add_level_options(parser)


def _generate_options(parser):
    from ardonel_run.kl.datacards import SHIPPED_GEOMETRY
    parser.add_argument("-o", "--output", metavar="FILE", required=True,
                        help="where the spills go, '-' for standard output")
    parser.add_argument("--spills", type=int, default=100, metavar="N",
                        help="spills (default: %(default)s)")
    parser.add_argument("--events", type=int, default=10, metavar="N",
                        help="events per spill (default: %(default)s)")
    parser.add_argument("--hits", type=int, default=10, metavar="N",
                        help="KL hits per event (default: %(default)s)")
    parser.add_argument("--seed", type=int, default=DEFAULT_RUN_SEED, metavar="N",
                        help="the generator's seed (default: %(default)s)")
    parser.add_argument("--geometry", metavar="FILE", default=SHIPPED_GEOMETRY,
                        help="the geometry whose cells are hit (default: the shipped one)")
    parser.add_argument("--energy", metavar="E[,E2,...]",
                        help="each event deposits exactly E MeV in all, shared among its "
                             "hits; a list is taken in turn, event after event (default: "
                             "gamma-distributed deposits of 10 MeV per hit on average)")
    parser.add_argument("--position", metavar="MM", default="uniform",
                        help="every hit MM from PMT 0 along its cell, or uniform: spread "
                             "about a random entry point (default: %(default)s)")
    parser.add_argument("--cells", metavar="LIST",
                        help="the cells hit, numbers and ranges such as 0-4,7 "
                             "(default: all)")
    _add_level_options(parser)


def _calibrate_options(parser):
    parser.add_argument("digits", metavar="DIGITS",
                        help="digitized spills as JSON lines, '-' for standard input; "
                             "compressed too")
    parser.add_argument("-o", "--output", metavar="CALIBRATION", required=True,
                        help="the calibration file written, JSON")
    parser.add_argument("--energy", type=float, metavar="MEV",
                        help="recorded data: every cell with digits of both PMTs took this "
                             "deposit, at the place their time difference gives (default: "
                             "simulated digits, whose hits give the deposits and places)")
    parser.add_argument("--min-digits", type=int, default=100, metavar="N",
                        help="refuse a live channel with fewer usable digits (default: "
                             "%(default)s)")
    parser.add_argument("--plot", metavar="FIGURE",
                        help="also draw the fits: .png, .pdf or .svg")
    # None where not given: the manifest beside DIGITS says how it was made.
    _add_datacards_options(parser, shipped_default=False)
    _add_level_options(parser)


def _export_options(parser):
    parser.add_argument("digits", metavar="DIGITS",
                        help="digitized spills as JSON lines, '-' for standard input; "
                             "compressed too")
    parser.add_argument("-o", "--output", metavar="FILE", required=True,
                        help="an HDF5 file (.h5, .hdf5); one CSV table (.csv, or '-' for "
                             "standard output) with --table; else a new folder of CSV tables")
    parser.add_argument("--table", metavar="TABLE",
                        help="write only this table: spills, hits, digits or links")
    parser.add_argument("--first", type=int, default=0, metavar="I",
                        help="export from the spill of index I (0-based, blank lines not "
                             "counted)")
    parser.add_argument("--count", type=int, metavar="N",
                        help="export N spills at most (default: to the end of the input)")
    _add_level_options(parser)


def _plot_options(parser):
    parser.add_argument("digits", metavar="DIGITS",
                        help="digitized spills as JSON lines, '-' for standard input; "
                             "compressed too; or an HDF5 file of their tables (.h5)")
    parser.add_argument("-o", "--output", metavar="FILE",
                        help="the figure, .png, .pdf or .svg (default: the name of DIGITS "
                             "with .png, in the working folder)")
    _add_force_option(parser, "DIGITS.png")
    parser.add_argument("--performance", action="store_true",
                        help="DIGITS are reconstructed cells (digitize --reconstruct, "
                             "reconstruct) of a scan (generate --energy): draw the energy "
                             "resolution with its fit a/sqrt(E) (+) b (+) c/E, the linearity, "
                             "the place resolutions and each cell's response (default "
                             "figure: DIGITS-performance.png)")
    # None where not given: the manifest beside DIGITS says how it was made.
    _add_datacards_options(parser, shipped_default=False)
    parser.add_argument("--seed", type=int, metavar="N",
                        help="the run seed the digits were made with, for the title "
                             "(default: the manifest's, else digitize's, %d)"
                             % DEFAULT_RUN_SEED)
    _add_level_options(parser)


# Each subcommand: its name, its help, its epilog and what adds its options.
SUBCOMMAND_PARSERS = (
    ("digitize", "Digitize spills into KL digits.", DIGITIZE_EPILOG, _digitize_options),
    ("reconstruct", "Reconstruct the KL cells of digitized spills: energy, place and time per "
     "cell.", RECONSTRUCT_EPILOG, _reconstruct_options),
    ("check", "Check the datacards and the geometry of a run, and print them with the ADC "
     "counts the model expects.", CHECK_EPILOG, _check_options),
    ("merge", "Join the outputs of shards 0/N .. N-1/N of a run into the order of the whole "
     "input.", MERGE_EPILOG, _merge_options),
    ("generate", "Write simulated spills of KL hits.", GENERATE_EPILOG, _generate_options),
    ("plot", "Plot the physics of digitized spills: the ADC spectra, the light against the "
     "place of the deposit and the attenuation, with the model's means (Python 3 with "
     "matplotlib).", PLOT_EPILOG, _plot_options),
    ("export", "Write the spills, hits, digits and truth links of a digits file as tables "
     "for analysis, HDF5 or CSV (Python 3 with pandas and PyTables).", EXPORT_EPILOG,
     _export_options),
    ("calibrate", "Fit each KL channel's gain relative to the model and each cell's "
     "attenuation from digits, into a calibration file (Python 3 with numpy and scipy).",
     CALIBRATE_EPILOG, _calibrate_options),
    ("submit", "Submit a digitize run to a batch system as a job array of shards and a "
     "merge, or resume one.", SUBMIT_EPILOG, _submit_options),
    ("status", "Show the done, running, pending, failed and missing shards of a submitted "
     "run, and its merge.", STATUS_EPILOG, _status_options),
    ("verify", "Check a file against its manifest: size, lines and SHA-256.", VERIFY_EPILOG,
     _verify_options))


class _VersionAction(argparse.Action):
    """--version on standard output under both interpreters, worked out only
    when asked for."""

    def __init__(self, option_strings, dest, **keywords):
        argparse.Action.__init__(self, option_strings, dest, nargs=0, help=keywords.get("help"))

    def __call__(self, parser, namespace, values, option_string=None):
        from ardonel_run.version import version_text
        sys.stdout.write(version_text() + "\n")
        parser.exit()


class _WholeLineNeeded(Exception):
    """The line needs what a parser of one subcommand leaves out."""


class _LauncherParser(argparse.ArgumentParser):
    """The top-level parser: an argument that its subcommand does not take
    is refused with the usage of that subcommand, not the launcher's.
    Built with one subcommand alone (partial), it leaves its help and its
    errors, which name every subcommand, to the whole parser."""

    subcommands = None
    partial = False
    # Set while the parsers are built: argparse then makes a formatter for
    # each argument, only to check its metavar, and one for the prog of the
    # subcommands, which holds no more than the launcher's name. One of a
    # set width serves them; the terminal's width is asked for (and the
    # module that asks it loaded) only for what is printed.
    building = False

    def _get_formatter(self):
        if _LauncherParser.building:
            return self.formatter_class(prog=self.prog, width=BUILDING_WIDTH)
        return argparse.ArgumentParser._get_formatter(self)

    def parse_args(self, args=None, namespace=None):
        options, unknown = self.parse_known_args(args, namespace)
        self.partial = False
        if unknown:
            self.subcommands.choices[options.command].error(
                "unrecognized arguments: %s" % " ".join(unknown))
        return options

    def error(self, message):
        if self.partial:
            raise _WholeLineNeeded()
        argparse.ArgumentParser.error(self, message)

    def print_help(self, file=None):
        if self.partial:
            raise _WholeLineNeeded()
        argparse.ArgumentParser.print_help(self, file)


def argument_parser(subcommand=None, partial=False):
    """The parser of the command line; partial, of the launcher's options
    and the subcommand named alone (if any)."""
    _LauncherParser.building = True
    try:
        return _built_parser(subcommand, partial)
    finally:
        _LauncherParser.building = False


def _built_parser(subcommand, partial):
    parser = _LauncherParser(prog="ardonel", description=DESCRIPTION, epilog=LAUNCHER_EPILOG,
                             formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.partial = partial
    parser.add_argument("--version", action=_VersionAction,
                        help="print the release, the commit of the checkout and the "
                             "interpreter, and exit")
    parser.add_argument("--python", choices=PYTHONS, default="3",
                        help="the interpreter to run under (default: 3), anywhere on the "
                             "line; the ./ardonel launcher picks it")
    subparsers = parser.add_subparsers(dest="command", metavar="SUBCOMMAND")
    subparsers.required = True
    parser.subcommands = subparsers
    for name, help_text, epilog, add_options in SUBCOMMAND_PARSERS:
        if not partial or name == subcommand:
            add_options(subparsers.add_parser(
                name, help=help_text, description=help_text, epilog=epilog,
                formatter_class=argparse.RawDescriptionHelpFormatter))
    return parser


def parsed_options(arguments):
    """(parser, options) of the command line: parsed with the subcommand
    that the line names first alone, and by the whole parser where that
    is not enough."""
    named = [argument for argument in arguments if argument in SUBCOMMANDS]
    try:
        parser = argument_parser(named[0] if named else None, partial=True)
        return parser, parser.parse_args(arguments)
    except _WholeLineNeeded:
        parser = argument_parser()
        return parser, parser.parse_args(arguments)


def python_option_first(arguments):
    """The arguments with --python VERSION moved to the front from anywhere
    on the line, as the launcher takes it."""
    found, rest, index = [], [], 0
    while index < len(arguments):
        argument = arguments[index]
        if argument == "--python" and index + 1 < len(arguments):
            found = [argument, arguments[index + 1]]
            index += 1
        elif argument.startswith("--python="):
            found = [argument]
        else:
            rest.append(argument)
        index += 1
    return found + rest


def _non_negative(parser, options, names):
    for name in names:
        if getattr(options, name, 0) < 0:
            parser.error("--%s needs 0 or more" % name)


def _digitize(options, run_log):
    from ardonel_run.commands.digitize import DigitizeCommand
    return _run(DigitizeCommand, options, run_log)


def _reconstruct(options, run_log):
    from ardonel_run.commands.reconstruct import ReconstructCommand
    return _run(ReconstructCommand, options, run_log)


def _run(command, options, run_log):
    """The exit status of a run of the command class (digitize's or one made
    as it is) with the options."""
    from ardonel_run.version import CheckoutCommit
    # git names the checkout's commit for the manifest while the run starts.
    with CheckoutCommit() as commit:
        status = command(options, sys.stderr, commit, run_log).run()
    if status == EXIT_RECORDED_ERRORS and options.recorded_errors_ok:
        return 0
    return status


def _check(options, run_log):
    from ardonel_run.commands.check import CheckCommand
    return CheckCommand(options, sys.stdout).run()


def _merge(options, run_log):
    from ardonel_run.commands.merge import merge_shards
    if options.output is None and standard_output_is_a_terminal():
        raise UsageError("standard output is a terminal, which gets no JSON: give -o FILE for "
                         "the merged file, or redirect standard output (-o - writes it here)")
    merge_shards(options.shards, options.output, options.summary_json,
                 options.without_manifests)
    return 0


def _generate(options, run_log):
    from ardonel_run.kl.spill_generator import (cells_option, energies_option, place_option,
                                                write_spills)
    replacing = options.output != "-" and os.path.isfile(options.output)
    write_spills(options.output, options.geometry, options.spills, options.events,
                 options.hits, options.seed,
                 energies_option(options.energy) if options.energy else None,
                 place_option(options.position),
                 cells_option(options.cells) if options.cells else None)
    _note(options, run_log, "%d spills of %d events, %d KL hits each, seed %d%s, in %s"
          % (options.spills, options.events, options.hits, options.seed, _study(options),
             "standard output" if options.output == "-" else options.output))
    if replacing:
        _note(options, run_log, "replaced the earlier %s" % options.output)
    return 0


def _study(options):
    """What a calorimeter study fixed, for the summary line."""
    fixed = []
    if options.energy:
        fixed.append("%s MeV per event" % options.energy)
    if options.position != "uniform":
        fixed.append("%s mm from PMT 0" % options.position)
    if options.cells:
        fixed.append("cells %s" % options.cells)
    return "".join(", " + part for part in fixed)


def _submit(options, run_log):
    from ardonel_run.commands.submit import SubmitCommand
    return SubmitCommand(options, sys.stdout).run()


def _status(options, run_log):
    from ardonel_run.commands.status import StatusCommand
    return StatusCommand(options, sys.stdout).run()


def _verify(options, run_log):
    from ardonel_run.commands.verify import verify_output
    _note(options, run_log, verify_output(options.file))
    return 0


def _plot(options, run_log):
    from ardonel_run.commands.plot import plot_digits
    return plot_digits(options, lambda text: _note(options, run_log, text),
                       lambda text: _warn(options, run_log, text))


def _calibrate(options, run_log):
    from ardonel_run.commands.calibrate import calibrate_digits
    return calibrate_digits(options, lambda text: _note(options, run_log, text),
                            lambda text: _warn(options, run_log, text))


def _note(options, run_log, text):
    """A subcommand's closing line: on standard error unless -q, and in the
    run's log."""
    if not options.quiet:
        sys.stderr.write("ardonel %s: %s\n" % (options.command, text))
    run_log.info(text)


def _warn(options, run_log, text):
    """A warning: on standard error, -q or not, and in the run's log."""
    sys.stderr.write("ardonel %s: warning: %s\n" % (options.command, text))
    run_log.warning(text)


def _export(options, run_log):
    from ardonel_run.commands.export import export_tables
    return export_tables(options, sys.stderr)


# Each subcommand's modules are imported only when it runs.
SUBCOMMANDS = {"digitize": _digitize, "reconstruct": _reconstruct, "check": _check,
               "merge": _merge, "generate": _generate, "plot": _plot, "export": _export,
               "calibrate": _calibrate, "submit": _submit, "status": _status,
               "verify": _verify}


def run(options, run_log):
    """Runs the subcommand with its RunLog; returns its exit status."""
    return SUBCOMMANDS[options.command](options, run_log)


# The options that name a file the subcommand reads or writes, which its log
# must not be, with the role each names.
FILE_OPTIONS = (("input", "input"), ("shards", "shard"), ("digits", "digits"),
                ("datacards", "datacards"), ("geometry", "geometry"), ("output", "output"),
                ("summary_json", "summary"), ("run_folder", "run folder"),
                ("resume", "run folder"), ("file", "verified file"), ("plot", "figure"))


def _open_run_log(options, run_log):
    """Opens the run's log once it is known to be none of the subcommand's
    files: appending to one would change it."""
    from ardonel_run.output.output_clashes import refuse_clashes
    files = []
    for name, role in FILE_OPTIONS:
        value = getattr(options, name, None)
        for path in value if isinstance(value, list) else [value]:
            files.append((role, path))
    refuse_clashes(files, [("log", getattr(options, "log", None))])
    run_log.open()


def _stop(signal_number, frame):
    # A second signal (a batch system repeats its stop) must not cut short
    # the removal of the run's files that this one starts.
    for number in STOP_SIGNALS + (signal.SIGINT,):
        signal.signal(number, signal.SIG_IGN)
    if signal_number == signal.SIGINT:
        raise KeyboardInterrupt()
    sys.exit(128 + signal_number)


def main(arguments):
    hold_closed_standard_streams()
    if not arguments:
        argument_parser().print_help()
        return 0
    parser, options = parsed_options(python_option_first(arguments))
    _non_negative(parser, options, ["spills", "events", "hits"])
    for signal_number in STOP_SIGNALS + (signal.SIGINT,):
        signal.signal(signal_number, _stop)
    run_log = RunLog.for_options(options)
    try:
        status = _run_logged(options, run_log, arguments)
    except SystemExit as stop:
        run_log.ended(options.command, stop.code)
        raise
    else:
        run_log.ended(options.command, status)
        return status
    finally:
        run_log.close()


def _run_logged(options, run_log, arguments):
    """The subcommand's exit status; each error that ends it is written on
    standard error and in the run's log."""
    def refuse(text):
        for line in text.split("\n"):
            sys.stderr.write("ardonel %s: %s\n" % (options.command, line))
            run_log.error(line)

    try:
        _open_run_log(options, run_log)
        run_log.started(options.command, arguments)
        return run(options, run_log)
    except UsageError as error:
        refuse(str(error))
        return EXIT_USAGE
    except RunFailure as error:
        refuse(str(error))
        return EXIT_FAILURE
    except KeyboardInterrupt:
        sys.stderr.write("\n")
        refuse("interrupted")
        return EXIT_INTERRUPTED
    except (IOError, OSError) as error:
        if error.errno == errno.EPIPE:
            # The reader of standard output went away, as `| head` does.
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
            return EXIT_BROKEN_PIPE
        refuse(_describe(error))
        return EXIT_FAILURE


def _describe(error):
    if error.filename:
        return "%s: %s" % (error.filename, error.strerror)
    return error.strerror or str(error)
