#!/bin/sh
# cpack builds a Debian package with a maintainer, a description and the dependencies of the
# binary; unpacked, it holds the command, its compressed page, its bash completion, the
# copyright file and a changelog whose latest entry is this version, and the command runs.
# (.ci/checks/50-package.sh has lintian check the package.)
# Usage: check_package.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (Debian: dpkg-dev)"; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/tonestretch-package-XXXXXX")
trap 'rm -rf "$work"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/tonestretch_*.deb)
for field in Package Version Architecture Maintainer Description Depends; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || { echo "the package has no $field"; exit 1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6; do
  echo "$depends" | grep -q "$library" || { echo "Depends lacks $library: $depends"; exit 1; }
done
dpkg-deb -x "$deb" "$work/root"
for file in bin/tonestretch share/man/man1/tonestretch.1.gz \
  share/bash-completion/completions/tonestretch share/doc/tonestretch/copyright \
  share/doc/tonestretch/changelog.gz; do
  [ -f "$work/root/usr/$file" ] || { echo "no /usr/$file in the package"; exit 1; }
done
version=$(dpkg-deb -f "$deb" Version)
doc=$work/root/usr/share/doc/tonestretch
latest=$(gzip -dc "$doc/changelog.gz" | sed -n '1s/^tonestretch (\([^)]*\)).*/\1/p')
[ "$latest" = "$version" ] ||
  { echo "the changelog's latest entry is for '$latest', the package is $version"; exit 1; }
# The copyright file names LICENSE's holders, and its licence is LICENSE's permission notice,
# indented, with empty lines as ".".
grep -qxF "Copyright: $(sed -n 's/^Copyright (c) //p' "$source/LICENSE")" "$doc/copyright" ||
  { echo "the copyright file does not name the holders of LICENSE"; exit 1; }
sed -n '/^License: Expat$/,$p' "$doc/copyright" | sed '1d; s/^ //; s/^\.$//' >"$work/licence"
sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE" | cmp - "$work/licence" ||
  { echo "the copyright file does not hold the licence of LICENSE"; exit 1; }

"$work/root/usr/bin/tonestretch" -all < "$source/examples/dim.ppm" > "$work/out.ppm" 2>/dev/null
"$build/tonestretch" "$source/examples/dim.ppm" > "$work/want.ppm" 2>/dev/null
cmp "$work/out.ppm" "$work/want.ppm"
echo "$(basename "$deb"): $depends"
