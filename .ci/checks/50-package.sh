#!/usr/bin/env bash
# The Debian package installs with dpkg on this machine, and the installed command and manual
# page work from their usual places; the package is removed again afterwards. Needs root and
# the build that .ci/run made in build/.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ "$(id -u)" != 0 ]; then
  echo "not root: the package is only built and unpacked (by ctest), not installed"
  exit 0
fi
work=$(mktemp -d)
trap 'dpkg -r tonestretch >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

cpack -G DEB --config build/CPackConfig.cmake -B "$work" >/dev/null
dpkg -i "$work"/tonestretch_*.deb
[ "$(command -v tonestretch)" = /usr/bin/tonestretch ]
tonestretch -version
man -w tonestretch | grep -q '^/usr/share/man/man1/tonestretch\.1'
MANWIDTH=80 man tonestretch 2>&1 >/dev/null | (! grep .)

# From a pipe, twice in a row as a stream of two frames.
cat examples/dim.ppm examples/dim.ppm | tonestretch -all -verbose > "$work/out.ppm" 2> "$work/err"
cat "$work/err"
[ "$(grep -c 'remapping 100..139 to 0..255' "$work/err")" = 2 ]
./build/tonestretch examples/dim.ppm 2>/dev/null > "$work/one.ppm"
cat "$work/one.ppm" "$work/one.ppm" | cmp - "$work/out.ppm"

dpkg -r tonestretch >/dev/null
[ ! -e /usr/bin/tonestretch ]
echo "the package installed, ran and was removed"
