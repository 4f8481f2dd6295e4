#!/usr/bin/env bash
# The merge job: the histogram lines of every shard in OUT_DIR/hist added into
# OUT_DIR/dataset.jsonl, which -output writes only once complete.
#   sbatch --dependency=afterok:MEASURE_JOB merge.sbatch OUT_DIR
set -euo pipefail
out=$1
tonestretch=${TONESTRETCH:-tonestretch}
find "$out/hist" -name 'shard-*.jsonl' -exec cat {} + |
  "$tonestretch" -merge -output "$out/dataset.jsonl"
