"""Runs submitted to a batch system: the run folder and its record, the job
scripts, Slurm's commands, and what became of each shard."""
