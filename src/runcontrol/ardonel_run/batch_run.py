"""The folder of a run submitted to a batch system: its job scripts, the
shard outputs with their manifests, the tasks' logs, and run.json, the
record of what was submitted."""
from __future__ import absolute_import

import io
import json
import os

from ardonel_run.atomic_output import taken_over
from ardonel_run.compat import to_bytes
from ardonel_run.run_errors import RunFailure, UsageError

RECORD_NAME = "run.json"
RECORD_FORMAT = 1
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
    def new(cls, folder, input_path, output, shards, digitize_arguments, scheduler_options):
        # The tasks start where the submit ran, so that a relative path in
        # a --set value names the same file for every task, resumed ones too.
        return cls(folder, {"run": RECORD_FORMAT, "batch_system": "slurm",
                            "working_folder": os.getcwd(),
                            "input": os.path.abspath(input_path),
                            "output": os.path.abspath(output), "shards": shards,
                            "digitize": list(digitize_arguments),
                            "scheduler": scheduler_options, "submissions": []})

    @classmethod
    def load(cls, folder):
        """The run recorded in folder; UsageError when it holds none."""
        path = os.path.join(folder, RECORD_NAME)
        try:
            with io.open(path, "rb") as stream:
                record = json.loads(stream.read().decode("utf-8"))
        except (IOError, OSError) as error:
            raise UsageError("%s is not a run folder of ./ardonel submit: cannot read %s: %s"
                             % (folder, path, error.strerror))
        except ValueError as error:
            raise UsageError("%s is not JSON: %s" % (path, error))
        if not isinstance(record, dict) or record.get("run") != RECORD_FORMAT:
            raise UsageError("%s is not the record of a run of ./ardonel submit" % path)
        return cls(folder, record)

    @property
    def shard_count(self):
        return self.record["shards"]

    @property
    def output(self):
        return self.record["output"]

    @property
    def input(self):
        return self.record["input"]

    @property
    def working_folder(self):
        return self.record["working_folder"]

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

    def add_submission(self, array_job, shards, merge_job):
        self.submissions.append({"array": array_job, "tasks": list(shards), "merge": merge_job})

    def latest_task_jobs(self):
        """{shard: the scheduler's id of its latest task, ARRAY_TASK}."""
        jobs = {}
        for submission in self.submissions:
            if submission["array"] is not None:
                for shard in submission["tasks"]:
                    jobs[shard] = "%s_%d" % (submission["array"], shard)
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
