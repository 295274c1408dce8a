"""Digitizing with worker processes: the workers, their lives bound to the
run's, and the cores a run may use."""
