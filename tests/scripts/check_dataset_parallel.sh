#!/bin/sh
# The README's GNU parallel recipe for a dataset, examples/dataset-parallel, on generated files:
# locally and through parallel's --sshlogin (":", this machine, which takes the same path as a
# remote login without needing ssh), for 16-bit grey images and for colour ones with
# -perchannel. Every output must be byte for byte its image in tonestretch -all -joint of the
# concatenation of the inputs, and the dataset's histogram -joint's line. Fails, rather than
# passes, without GNU parallel (Debian: parallel) or python3.
# Usage: check_dataset_parallel.sh BINARY SOURCE_DIR
set -eu
binary=$1
source=$2
command -v parallel >/dev/null || {
  echo "GNU parallel is not installed (Debian: parallel; scripts/install-deps test)"
  exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# dataset KIND OPTIONS...: 16 files of KIND (pgm16 or ppm), in a directory with a blank in its
# name, run through the recipe both ways.
dataset() {
  kind=$1
  shift
  dir="$work/$kind in"
  mkdir -p "$dir"
  python3 - "$dir" "$kind" <<'PY'
import random, sys
directory, kind = sys.argv[1], sys.argv[2]
rng = random.Random(kind)
for i in range(16):
    cols, rows = rng.randint(1, 30), rng.randint(1, 20)
    if kind == "pgm16":
        low = rng.randint(0, 50000)
        high = min(65535, low + rng.randint(0, 15000))
        raster = b"".join(rng.randint(low, high).to_bytes(2, "big") for _ in range(cols * rows))
        header = b"P5\n%d %d\n65535\n" % (cols, rows)
    else:
        raster = bytes(rng.randint(40 * c, 40 * c + rng.randint(5, 120))
                       for _ in range(cols * rows) for c in range(3))
        header = b"P6\n%d %d\n255\n" % (cols, rows)
    with open(f"{directory}/{kind} {i:02d}.pnm", "wb") as f:
        f.write(header + raster)
PY
  ls "$dir"/*.pnm >"$work/$kind.list"
  tr '\n' '\0' <"$work/$kind.list" | xargs -0 cat >"$work/$kind.all"
  "$binary" -all -joint -quiet "$@" -histogram "$work/$kind.joint.jsonl" "$work/$kind.all" \
    >"$work/$kind.joint"
  for login in "" ":"; do
    out="$work/$kind out$login"
    if [ -n "$login" ]; then set -- -S "$login"; else set --; fi
    PARALLEL=-j3 TONESTRETCH=$binary TONESTRETCH_OPTIONS="$options" \
      "$source/examples/dataset-parallel" "$@" "$work/$kind.list" "$out"
    cmp "$out/dataset.jsonl" "$work/$kind.joint.jsonl"
    while IFS= read -r file; do cat "$out/$(basename "$file")"; done <"$work/$kind.list" |
      cmp - "$work/$kind.joint"
    [ "$(ls "$out"/hist | wc -l)" = 16 ]
    echo "$kind${login:+ (--sshlogin $login)}: 16 outputs and the histogram are -all -joint's"
  done
}
options="-wpercent 4"
dataset pgm16 $options
options="-perchannel"
dataset ppm $options
