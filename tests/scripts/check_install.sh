#!/bin/sh
# cmake --install puts the command in bin/, its page compressed in share/man/man1/, its bash
# completion in share/bash-completion/completions/ and the copyright file and changelog in
# share/doc/tonestretch/; the installed command stretches the example image as the built one
# does, and man finds the page.
# Usage: check_install.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/tonestretch-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
[ -x "$prefix/bin/tonestretch" ] || { echo "no bin/tonestretch in the prefix"; exit 1; }
for file in share/man/man1/tonestretch.1.gz share/bash-completion/completions/tonestretch \
  share/doc/tonestretch/copyright share/doc/tonestretch/changelog.gz; do
  [ -f "$prefix/$file" ] || { echo "no $file in the prefix"; exit 1; }
done
# The very page, compressed at the highest level with no name or time stamp (gzip -9n), and
# the very completion that check_completion.sh tries.
gzip -9n < "$source/doc/tonestretch.1" | cmp - "$prefix/share/man/man1/tonestretch.1.gz"
cmp "$prefix/share/bash-completion/completions/tonestretch" "$source/completion/tonestretch"

"$prefix/bin/tonestretch" < "$source/examples/dim.ppm" > "$prefix/out.ppm" 2> "$prefix/err"
"$build/tonestretch" "$source/examples/dim.ppm" > "$prefix/want.ppm" 2>/dev/null
cmp "$prefix/out.ppm" "$prefix/want.ppm"
[ "$(cat "$prefix/err")" = "tonestretch: remapping 100..139 to 0..255" ] ||
  { echo "unexpected report: $(cat "$prefix/err")"; exit 1; }
"$prefix/bin/tonestretch" -version | grep -q '^tonestretch [0-9]' || exit 1
if command -v man >/dev/null; then
  MANPATH="$prefix/share/man" man -w tonestretch |
    grep -qxF "$prefix/share/man/man1/tonestretch.1.gz"
fi
echo "installed and ran from $prefix"
