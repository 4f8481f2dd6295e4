#!/usr/bin/env bash
# A task of the measuring array: the files of shard SLURM_ARRAY_TASK_ID of LIST (lines task + 1,
# task + 1 + SHARDS, ...) to their histogram lines, in OUT_DIR/hist/shard-TASK.jsonl.
#   sbatch --array=0-$((SHARDS - 1)) measure.sbatch LIST OUT_DIR SHARDS
set -euo pipefail
list=$1 out=$2 shards=$3
task=${SLURM_ARRAY_TASK_ID:?not a task of a job array}
tonestretch=${TONESTRETCH:-tonestretch}
read -ra options <<<"${TONESTRETCH_OPTIONS:-}"
shard=$out/hist/shard-$task.jsonl
: >"$shard.part"
awk -v shards="$shards" -v task="$task" '(NR - 1) % shards == task' "$list" |
  while IFS= read -r file; do
    # A line an image; a fault names the file, and ends the task with status 1.
    "$tonestretch" -all -measure -quiet "${options[@]}" -histogram "$shard.one" "$file"
    cat "$shard.one" >>"$shard.part"
  done
rm -f "$shard.one"
mv "$shard.part" "$shard"
