#!/usr/bin/env bash
# A task of the stretching array: the files of shard SLURM_ARRAY_TASK_ID of LIST stretched by
# the levels of OUT_DIR/dataset.jsonl into OUT_DIR, each written by -output only once complete.
#   sbatch --array=0-$((SHARDS - 1)) --dependency=afterok:MERGE_JOB apply.sbatch LIST OUT_DIR SHARDS
set -euo pipefail
list=$1 out=$2 shards=$3
task=${SLURM_ARRAY_TASK_ID:?not a task of a job array}
tonestretch=${TONESTRETCH:-tonestretch}
read -ra options <<<"${TONESTRETCH_OPTIONS:-}"
awk -v shards="$shards" -v task="$task" '(NR - 1) % shards == task' "$list" |
  while IFS= read -r file; do
    "$tonestretch" -all -quiet "${options[@]}" -fromhist "$out/dataset.jsonl" \
      -output "$out/$(basename "$file")" "$file"
  done
