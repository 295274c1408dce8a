"""The command-line run control of the KL digitizer: digitizes files of spills
(JSON lines) with nebu.Ardonel, reproducibly and in parallel, and generates
and plots spills. Run it as `python -m ardonel_run`, or through ./ardonel."""
