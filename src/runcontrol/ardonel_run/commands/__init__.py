"""The subcommands of ./ardonel, one module each (generate's is
kl.spill_generator: what it makes is KL hits), and what only they use: the
run's own temporary folder, the digitizer's log, the progress line and the
provenance of a digits file."""
