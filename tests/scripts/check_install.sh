#!/bin/sh
# cmake --install puts the command in bin/ and its page in share/man/man1/, and the installed
# command stretches the example image as the built one does.
# Usage: check_install.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/tonestretch-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
[ -x "$prefix/bin/tonestretch" ] || { echo "no bin/tonestretch in the prefix"; exit 1; }
[ -f "$prefix/share/man/man1/tonestretch.1" ] || { echo "no share/man/man1/tonestretch.1"; exit 1; }

"$prefix/bin/tonestretch" < "$source/examples/dim.ppm" > "$prefix/out.ppm" 2> "$prefix/err"
"$build/tonestretch" "$source/examples/dim.ppm" > "$prefix/want.ppm" 2>/dev/null
cmp "$prefix/out.ppm" "$prefix/want.ppm"
[ "$(cat "$prefix/err")" = "tonestretch: remapping 100..139 to 0..255" ] ||
  { echo "unexpected report: $(cat "$prefix/err")"; exit 1; }
"$prefix/bin/tonestretch" -version | grep -q '^tonestretch [0-9]' || exit 1
if command -v man >/dev/null; then
  MANPATH="$prefix/share/man" man -w tonestretch | grep -qF "$prefix/share/man/man1/tonestretch.1"
fi
echo "installed and ran from $prefix"
