"""What a run reads: spill files line by line (compressed or not), long lines
with room for the native parser, read ahead on a thread, the digest of an
input, and JSON files read strictly."""
