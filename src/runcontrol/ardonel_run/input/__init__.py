"""What a run reads: spill files line by line, compressed or not (the
formats that output/ writes too), long lines with room for the native
parser, read ahead on a thread, digests taken on a thread of their own (an
output's too), and JSON files read strictly."""
