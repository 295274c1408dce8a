"""The cores a run may use with --jobs 0: the CPU affinity mask, and where
that covers the whole node, the allotment a batch system names in the job's
environment (a batch system that does not bind its jobs to cores leaves
every job the whole node); and the workers that keep them busy."""
from __future__ import absolute_import

import multiprocessing
import os
import re

# Per task, then per job on the node; each is read only inside a job of its
# system, since names such as NCPUS are common.
SLURM_PER_TASK = "SLURM_CPUS_PER_TASK"
CONDOR_MACHINE_AD = "_CONDOR_MACHINE_AD"
PROC_STATUS = "/proc/self/status"
CONDOR_CPUS = re.compile(r"^\s*Cpus\s*=\s*(\d+)\s*$", re.MULTILINE)
# The run's own process appends and hashes every output byte and hashes the
# input, on threads of their own: a core for about every four workers. A
# worker on every core starves those threads, and the workers then wait for
# them (files in memory, 15 cores: 12 workers took 2.4 s where 15 took 3.0 s;
# 7 workers on 8 cores were as fast as 8, and 4 on 4 cores beat 3).
CORES_PER_RUN_CONTROL_CORE = 5
# Each worker holds a born digitizer and its chunks; past a few per core they
# only wait for one another (--jobs 100000 ran a node out of memory).
JOBS_PER_CORE_AT_MOST = 4


def usable_cores(environment=None, affinity=None, node_cores=None):
    """The cores for --jobs 0: the affinity mask's count, or fewer when it
    covers the whole node and a batch system allots fewer. The arguments
    stand in for the process's own, for tests."""
    environment = os.environ if environment is None else environment
    affinity = affinity_cores() if affinity is None else affinity
    node_cores = multiprocessing.cpu_count() if node_cores is None else node_cores
    if affinity < node_cores:
        return affinity
    allotted = scheduler_allotment(environment)
    return min(allotted, affinity) if allotted else affinity


def workers_for_cores(cores):
    """The worker processes of --jobs 0 on cores: one per core, but one core
    in CORES_PER_RUN_CONTROL_CORE left to the run's own process."""
    return cores - cores // CORES_PER_RUN_CONTROL_CORE


def most_jobs(cores):
    """The largest --jobs of a run that may use cores."""
    return JOBS_PER_CORE_AT_MOST * cores


def affinity_cores():
    """The cores of this process's affinity mask (under Python 2.7, which
    cannot ask for it, as the kernel lists them in /proc)."""
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    try:
        with open(PROC_STATUS) as status:
            listed = re.search(r"^Cpus_allowed_list:\s*(\S+)", status.read(), re.MULTILINE)
    except (IOError, OSError):
        listed = None
    return _listed_cores(listed.group(1)) if listed else multiprocessing.cpu_count()


def _listed_cores(text):
    """The count of cores of a kernel's list such as 0-3,8."""
    count = 0
    for part in text.split(","):
        first, _, last = part.partition("-")
        count += int(last or first) - int(first) + 1
    return count


def scheduler_allotment(environment):
    """The cores that the batch system running this job allots it, or None
    outside a job or when it names none."""
    for allotment in (_slurm, _pbs, _lsf, _grid_engine, _htcondor):
        cores = allotment(environment)
        if cores:
            return cores
    return None


def _count(text):
    """A positive count of cores, or None."""
    try:
        count = int(text)
    except (TypeError, ValueError):
        return None
    return count if count > 0 else None


def _slurm(environment):
    """--cpus-per-task; else, for a job of one task, its CPUs on this node
    (SLURM_JOB_CPUS_PER_NODE of a one-node job is "4" or "4(x1)")."""
    if "SLURM_JOB_ID" not in environment and SLURM_PER_TASK not in environment:
        return None
    per_task = _count(environment.get(SLURM_PER_TASK))
    if per_task or environment.get("SLURM_NTASKS", "1") != "1":
        return per_task
    on_node = _count(environment.get("SLURM_CPUS_ON_NODE"))
    if on_node:
        return on_node
    match = re.match(r"^(\d+)(\(x1\))?$", environment.get("SLURM_JOB_CPUS_PER_NODE", ""))
    return _count(match.group(1)) if match else None


def _pbs(environment):
    """PBS Pro's NCPUS of the job's chunk, Torque's processors per node."""
    if "PBS_JOBID" not in environment:
        return None
    return _count(environment.get("NCPUS")) or _count(environment.get("PBS_NUM_PPN"))


def _lsf(environment):
    """The slots of an LSF job (bsub -n)."""
    if "LSB_JOBID" not in environment:
        return None
    return _count(environment.get("LSB_DJOB_NUMPROC"))


def _grid_engine(environment):
    """The slots of a Grid Engine job's parallel environment (qsub -pe)."""
    if "JOB_ID" not in environment:
        return None
    return _count(environment.get("NSLOTS"))


def _htcondor(environment):
    """The Cpus of the slot that runs an HTCondor job, from its machine ad."""
    path = environment.get(CONDOR_MACHINE_AD)
    if not path:
        return None
    try:
        with open(path) as machine_ad:
            match = CONDOR_CPUS.search(machine_ad.read())
    except (IOError, OSError):
        return None
    return _count(match.group(1)) if match else None
