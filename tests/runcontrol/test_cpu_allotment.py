"""--jobs 0 under a batch system: the allotment each system names in its
job's environment where the affinity mask covers the node, never more than
the mask; the workers on those cores; and a real run under a restricted
mask and under Slurm's variable."""
from __future__ import absolute_import

import json
import multiprocessing
import os
import subprocess
import unittest

from ardonel_run.parallel.cpu_allotment import affinity_cores, usable_cores, workers_for_cores
from runcontrol_support import RunFolderTest, ardonel_command

NODE = 16

# (what, environment, cores in the mask, cores for --jobs 0) on a node of NODE.
ALLOTMENTS = [
    ("no batch system", {}, NODE, NODE),
    ("Slurm's --cpus-per-task", {"SLURM_JOB_ID": "7", "SLURM_CPUS_PER_TASK": "2"}, NODE, 2),
    ("Slurm's --cpus-per-task alone", {"SLURM_CPUS_PER_TASK": "3"}, NODE, 3),
    ("more than the mask", {"SLURM_CPUS_PER_TASK": "40"}, NODE, NODE),
    ("a mask that Slurm bound", {"SLURM_CPUS_PER_TASK": "8"}, 4, 4),
    ("a mask narrower than the node, no batch system", {}, 5, 5),
    ("Slurm, one task, its CPUs on the node",
     {"SLURM_JOB_ID": "7", "SLURM_CPUS_ON_NODE": "5", "SLURM_JOB_CPUS_PER_NODE": "5"}, NODE, 5),
    ("Slurm, one task, the job's CPUs on its one node",
     {"SLURM_JOB_ID": "7", "SLURM_JOB_CPUS_PER_NODE": "6(x1)"}, NODE, 6),
    ("Slurm, a job over two nodes", {"SLURM_JOB_ID": "7", "SLURM_JOB_CPUS_PER_NODE": "6(x2)"},
     NODE, NODE),
    ("Slurm, four tasks without a count per task",
     {"SLURM_JOB_ID": "7", "SLURM_NTASKS": "4", "SLURM_CPUS_ON_NODE": "8"}, NODE, NODE),
    ("Slurm's count that is no count", {"SLURM_CPUS_PER_TASK": "two"}, NODE, NODE),
    ("Slurm's count of zero", {"SLURM_CPUS_PER_TASK": "0"}, NODE, NODE),
    ("PBS Pro's chunk", {"PBS_JOBID": "12.server", "NCPUS": "6"}, NODE, 6),
    ("Torque's processors per node", {"PBS_JOBID": "12.server", "PBS_NUM_PPN": "4"}, NODE, 4),
    ("NCPUS outside a PBS job", {"NCPUS": "6"}, NODE, NODE),
    ("LSF's slots", {"LSB_JOBID": "99", "LSB_DJOB_NUMPROC": "3"}, NODE, 3),
    ("Grid Engine's slots", {"JOB_ID": "5", "NSLOTS": "7"}, NODE, 7),
    ("NSLOTS outside a Grid Engine job", {"NSLOTS": "7"}, NODE, NODE),
]


class AllotmentTest(RunFolderTest):

    def test_each_batch_systems_allotment_within_the_mask(self):
        for what, environment, mask, expected in ALLOTMENTS:
            self.assertEqual(usable_cores(environment, mask, NODE), expected, what)

    def test_htcondor_slot_from_its_machine_ad(self):
        machine_ad = self.path("machine.ad")
        with open(machine_ad, "w") as stream:
            stream.write('Name = "slot1@node"\nCpus = 3\nMemory = 2048\n')
        environment = {"_CONDOR_MACHINE_AD": machine_ad}
        self.assertEqual(usable_cores(environment, NODE, NODE), 3)
        self.assertEqual(usable_cores(environment, 2, NODE), 2)
        environment["_CONDOR_MACHINE_AD"] = self.path("absent.ad")
        self.assertEqual(usable_cores(environment, NODE, NODE), NODE)

    def test_workers_leave_a_core_in_five_to_the_run(self):
        # (cores, workers): a core and a few keep a worker each.
        for cores, workers in [(1, 1), (2, 2), (4, 4), (5, 4), (8, 7), (15, 12), (64, 52)]:
            self.assertEqual(workers_for_cores(cores), workers, cores)

    def jobs_of_a_run(self, environment, prefix=()):
        """The jobs that digitize --jobs 0 ran, as its manifest says."""
        spills = self.generate(spills=3)
        output = self.path("digits.jsonl")
        process = subprocess.Popen(list(prefix) + ardonel_command(
            ["digitize", spills, "-o", output, "--jobs", "0", "--quiet"]),
            env=dict(os.environ, **environment), stderr=subprocess.PIPE)
        _, errors = process.communicate()
        self.assertEqual(process.returncode, 0, errors)
        with open(output + ".manifest.json") as stream:
            return json.load(stream)["jobs"]

    def test_a_run_under_slurms_variable(self):
        mask = affinity_cores()
        whole_node = mask == multiprocessing.cpu_count()
        self.assertEqual(self.jobs_of_a_run({"SLURM_CPUS_PER_TASK": "2"}),
                         workers_for_cores(min(2, mask) if whole_node else mask))

    @unittest.skipUnless(os.path.exists("/usr/bin/taskset"), "no taskset here")
    def test_a_run_under_a_restricted_mask(self):
        first = sorted(os.sched_getaffinity(0))[0] if hasattr(os, "sched_getaffinity") else 0
        self.assertEqual(self.jobs_of_a_run({"SLURM_CPUS_PER_TASK": "4"},
                                            ["/usr/bin/taskset", "-c", str(first)]), 1)


if __name__ == "__main__":
    unittest.main()
