"""The command-line run control of the KL digitizer: digitizes files of spills
(JSON lines) with nebu.Ardonel, reproducibly and in parallel, and generates
and plots spills. Run it as `python -m ardonel_run`, or through ./ardonel.

command_line parses the line and imports a subcommand's module from
commands/ only when that subcommand runs. kl/ holds what knows the KL: its
datacards, geometry, calibration, model, generated spills and digits.
input/ and output/ read and write the run's files, parallel/ digitizes with
worker processes, batch/ submits runs to a batch system; the modules at the
top serve them all."""
