"""Everything the run control knows of the KL: its datacards and their keys,
the calibration file, the geometry's cells, the means of the yield model,
the physical sanity of inputs, generated spills, the born digitizer, and
the tables and figures of KL digits."""
