#!/bin/sh
# cpack builds a Debian package with a maintainer, a description and the dependencies of the
# binary; unpacked, it holds the command and its page under /usr, and the command runs.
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
dpkg-deb -c "$deb" | grep -q ' ./usr/bin/tonestretch$' || { echo "no /usr/bin/tonestretch"; exit 1; }
dpkg-deb -c "$deb" | grep -q ' ./usr/share/man/man1/tonestretch.1' ||
  { echo "no manual page in the package"; exit 1; }

dpkg-deb -x "$deb" "$work/root"
"$work/root/usr/bin/tonestretch" -all < "$source/examples/dim.ppm" > "$work/out.ppm" 2>/dev/null
"$build/tonestretch" "$source/examples/dim.ppm" > "$work/want.ppm" 2>/dev/null
cmp "$work/out.ppm" "$work/want.ppm"
echo "$(basename "$deb"): $depends"
