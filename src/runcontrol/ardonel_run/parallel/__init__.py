"""Digitizing with worker processes: the workers and their lifetime, the
cores a run may use, and the locks of the run's threads."""
