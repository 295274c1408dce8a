"""What a run writes: outputs that appear only when complete (.part files),
streams written where they are, compression, copies inside the kernel, the
choice of members, the manifest, the summary and the analysis tables."""
