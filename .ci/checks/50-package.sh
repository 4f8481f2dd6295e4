#!/usr/bin/env bash
# The Debian package passes lintian with no error and no warning, installs with dpkg on this
# machine, and the installed command, manual page and bash completion work from their usual
# places; the package is removed again afterwards. Needs root and the build that .ci/run made
# in build/.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ "$(id -u)" != 0 ]; then
  echo "not root: the package is only built and unpacked (by ctest), not installed"
  exit 0
fi
if ! command -v lintian >/dev/null || [ ! -f /usr/share/bash-completion/bash_completion ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    lintian bash-completion >/dev/null
fi
work=$(mktemp -d)
trap 'dpkg -r tonestretch >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

cpack -G DEB --config build/CPackConfig.cmake -B "$work" >/dev/null
deb=$(ls "$work"/tonestretch_*.deb)
# Any error or warning fails; informational tags are shown (there are none at present).
echo "-- $(lintian --version): lintian --fail-on error,warning --display-info $(basename "$deb")"
lintian --fail-on error,warning --display-info "$deb"

dpkg -i "$deb"
[ "$(command -v tonestretch)" = /usr/bin/tonestretch ]
tonestretch -version
man -w tonestretch | grep -qx '/usr/share/man/man1/tonestretch\.1\.gz'
MANWIDTH=80 man tonestretch 2>&1 >/dev/null | (! grep .)
# bash-completion loads the completion on demand from where the package puts it.
bash -c '. /usr/share/bash-completion/bash_completion && __load_completion tonestretch &&
  complete -p tonestretch' | grep -q '_tonestretch tonestretch$'

# From a pipe, twice in a row as a stream of two frames.
cat examples/dim.ppm examples/dim.ppm | tonestretch -all -verbose > "$work/out.ppm" 2> "$work/err"
cat "$work/err"
[ "$(grep -c 'remapping 100..139 to 0..255' "$work/err")" = 2 ]
./build/tonestretch examples/dim.ppm 2>/dev/null > "$work/one.ppm"
cat "$work/one.ppm" "$work/one.ppm" | cmp - "$work/out.ppm"

dpkg -r tonestretch >/dev/null
[ ! -e /usr/bin/tonestretch ]
echo "the package installed, ran and was removed"
