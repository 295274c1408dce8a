"""The folder of a run submitted to a batch system: its job scripts, the
shard outputs with their manifests, the tasks' logs, and run.json, the
record of what was submitted."""
from __future__ import absolute_import

import binascii
import io
import json
import os

from ardonel_run.compat import to_bytes
from ardonel_run.batch.run_identity import IDENTITY
from ardonel_run.input.json_members import (FLAG, NUMBER, OPTIONAL, TEXT, ListOf, Nullable,
                                            Record, check_members, integer)
from ardonel_run.input.strict_json import read_json_object
from ardonel_run.output.atomic_output import taken_over
from ardonel_run.output.run_manifest import MAX_SHARDS
from ardonel_run.run_errors import RunFailure, UsageError

RECORD_NAME = "run.json"
# Format 2 added the run's identity, without which a foreign output cannot
# be told from the run's own.
RECORD_FORMAT = 2
# A shard is tried at most this many times more by the run itself.
MAX_RETRIES = 100
# The fraction of spills with recorded errors above which a run has failed.
DEFAULT_MAX_FAILED_FRACTION = 0.5
# What each member of run.json must be, so that a hand-edited one is
# refused with the member named before anything reads it.
RECORD = Record([
    ("batch_system", TEXT), ("name", TEXT), ("folder", TEXT), ("working_folder", TEXT),
    ("input", TEXT),
    ("output", TEXT),
    ("shards", integer(1, MAX_SHARDS)), ("digitize", ListOf(TEXT)), ("identity", IDENTITY),
    ("max_failed_fraction", NUMBER), ("retries", integer(0, MAX_RETRIES)),
    ("scheduler", Record([("cpus_per_task", integer(1)), ("partition", Nullable(TEXT)),
                          ("time", Nullable(TEXT)), ("account", Nullable(TEXT)),
                          ("sbatch_options", Nullable(ListOf(TEXT)), OPTIONAL)])),
    ("submissions", ListOf(Record([("array", Nullable(TEXT)),
                                   ("tasks", ListOf(integer(0, MAX_SHARDS - 1))),
                                   ("offset", integer(0, MAX_SHARDS - 1), OPTIONAL),
                                   ("merge", Nullable(TEXT)),
                                   ("watch", Nullable(TEXT), OPTIONAL),
                                   ("recorded", FLAG)])))])
# Shard names keep the shell's order up to this many shards, and beyond by
# growing with the count.
SHARD_DIGITS = 3


def default_folder(output):
    """The run folder beside the output: digits.jsonl gives digits.jsonl.run."""
    return os.path.abspath(output) + ".run"


def manifest_path(output):
    """The manifest that a run writes beside its output."""
    return output + ".manifest.json"


class BatchRun(object):
    """A run folder and its record: the input, the output, the shard count,
    the digitize options, the scheduler's options and every submission (its
    array job, the shards it holds and its merge job)."""

    def __init__(self, folder, record):
        self.folder = os.path.abspath(folder)
        self.record = record

    @classmethod
    def new(cls, folder, input_path, output, shards, digitize_arguments, scheduler_options,
            identity, max_failed_fraction=DEFAULT_MAX_FAILED_FRACTION, retries=0):
        # The tasks start where the submit ran, so that a relative path in
        # a --set value names the same file for every task, resumed ones too.
        # The jobs' names carry it, so that jobs submitted but never
        # recorded are found again.
        name = "ardonel-" + binascii.hexlify(os.urandom(6)).decode("ascii")
        return cls(folder, {"run": RECORD_FORMAT, "batch_system": "slurm", "name": name,
                            "folder": os.path.abspath(folder),
                            "working_folder": os.getcwd(),
                            "input": os.path.abspath(input_path),
                            "output": os.path.abspath(output), "shards": shards,
                            "digitize": list(digitize_arguments), "identity": identity,
                            "max_failed_fraction": max_failed_fraction, "retries": retries,
                            "scheduler": scheduler_options, "submissions": []})

    @classmethod
    def load(cls, folder):
        """The run recorded in folder; UsageError when it holds none."""
        path = os.path.join(folder, RECORD_NAME)
        if not os.path.lexists(path):
            raise UsageError("%s is not a run folder of ./ardonel submit: it holds no %s"
                             % (folder, RECORD_NAME))
        record = read_json_object(path, "run record")
        if record.get("run") == 1:
            raise UsageError("%s is the record of a run of an older ardonel, which kept no "
                             "identity to tell its outputs from foreign files: submit the run "
                             "again into another run folder" % path)
        if record.get("run") != RECORD_FORMAT:
            raise UsageError("%s is not the record of a run of ./ardonel submit" % path)
        check_members(record, RECORD, "run record", path)
        return cls(folder, record)

    @property
    def shard_count(self):
        return self.record["shards"]

    @property
    def output(self):
        """The merged output; one beside the run folder moves with it."""
        output, submitted_in = self.record["output"], self.record["folder"]
        if submitted_in != self.folder and \
                os.path.dirname(output) == os.path.dirname(submitted_in):
            return os.path.join(os.path.dirname(self.folder), os.path.basename(output))
        return output

    @property
    def input(self):
        return self.record["input"]

    @property
    def working_folder(self):
        return self.record["working_folder"]

    @property
    def identity(self):
        return self.record["identity"]

    @property
    def max_failed_fraction(self):
        return self.record["max_failed_fraction"]

    @property
    def submissions(self):
        return self.record["submissions"]

    @property
    def shard_digits(self):
        """The width of the zero-padded shard indices in file names."""
        return max(SHARD_DIGITS, len(str(self.shard_count - 1)))

    def shard_output(self, shard):
        """The output of shard k: shard.003.jsonl, named by its task id."""
        return os.path.join(self.folder, "shard.%0*d.jsonl" % (self.shard_digits, shard))

    def shard_log(self, shard):
        return os.path.join(self.log_folder(), "shard.%0*d.log" % (self.shard_digits, shard))

    def shard_outputs(self):
        return [self.shard_output(shard) for shard in range(self.shard_count)]

    def script(self, name):
        return os.path.join(self.folder, name)

    def log_folder(self):
        return os.path.join(self.folder, "logs")

    def make_folders(self):
        for folder in (self.folder, self.log_folder()):
            try:
                if not os.path.isdir(folder):
                    os.makedirs(folder)
            except OSError as error:
                raise UsageError("cannot make the run folder %s: %s" % (folder, error.strerror))

    @property
    def name(self):
        return self.record["name"]

    def job_name(self, role):
        """The name of the run's shards' arrays ("shards") or merges."""
        return "%s-%s" % (self.name, role)

    def add_submission(self, shards, offset=0):
        """Records a submission of shards, as tasks shard - offset of one
        job array, before anything is submitted: a crash before its jobs are
        recorded leaves their names to find."""
        self.submissions.append({"array": None, "tasks": list(shards), "offset": offset,
                                 "merge": None, "recorded": False})

    def record_jobs(self, array_job, merge_job):
        """The jobs of the latest submission, once they are submitted."""
        self.submissions[-1].update(array=array_job, merge=merge_job, recorded=True)

    def record_watch(self, watch_job):
        self.submissions[-1]["watch"] = watch_job

    def latest_watch_job(self):
        return self.submissions[-1].get("watch") if self.submissions else None

    @property
    def retries(self):
        return self.record["retries"]

    def tries(self, shard):
        """How many times shard was submitted."""
        return sum(1 for submission in self.submissions if shard in submission["tasks"])

    def unrecorded(self):
        return [submission for submission in self.submissions if not submission["recorded"]]

    def latest_task_jobs(self):
        """{shard: the scheduler's id of its latest task, ARRAY_TASK}."""
        jobs = {}
        for submission in self.submissions:
            if submission["array"] is not None:
                offset = submission.get("offset", 0)
                for shard in submission["tasks"]:
                    jobs[shard] = "%s_%d" % (submission["array"], shard - offset)
        return jobs

    def latest_merge_job(self):
        for submission in reversed(self.submissions):
            if submission["merge"] is not None:
                return submission["merge"]
        return None

    def save(self):
        """Writes run.json in full, then renames it into place."""
        path = os.path.join(self.folder, RECORD_NAME)
        partial = path + ".part"
        text = json.dumps(self.record, indent=2, sort_keys=True, separators=(",", ": "))
        descriptor = taken_over(partial, path)
        try:
            with io.open(descriptor, "wb") as stream:
                os.ftruncate(descriptor, 0)
                stream.write(to_bytes(text + "\n"))
            os.rename(partial, path)
        except (IOError, OSError) as error:
            raise RunFailure("cannot write %s: %s" % (path, error.strerror))
