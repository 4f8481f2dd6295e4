#!/usr/bin/env bash
# Peak memory of a large image through a pipe: a 20000 x 20000 8-bit PGM (400 MB of raster,
# generated on the fly) must stay within a few MB of resident memory, as the program holds one
# row at a time and copies the pipe to a temporary file rather than to memory.
set -euo pipefail
cd "$(dirname "$0")/../.."

limit_kb=16384

if [ ! -x /usr/bin/time ] && [ "$(id -u)" = 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends time >/dev/null
fi
[ -x build/tonestretch ] || { cmake -S . -B build >/dev/null && cmake --build build -j2; }

report=$(mktemp)
trap 'rm -f "$report"' EXIT
# A pattern of nine byte values, so that the stretch has a range to work on.
# (yes ends by the closed pipe once head has its bytes: that is not a failure.)
{
  printf 'P5\n20000 20000\n255\n'
  { yes abcdefgh || true; } | head -c 400000000
} | /usr/bin/time -v build/tonestretch >/dev/null 2>"$report" || {
  cat "$report"
  exit 1
}
grep -q 'remapping 10..104 to 0..255' "$report" || { cat "$report"; exit 1; }
peak_kb=$(sed -n 's/.*Maximum resident set size (kbytes): *//p' "$report")
echo "peak resident memory: $peak_kb kB (limit $limit_kb kB)"
[ "$peak_kb" -le "$limit_kb" ]
echo "40-memory: ${SECONDS} s"
