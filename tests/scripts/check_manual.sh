#!/bin/sh
# The manual page renders without a single warning, and carries the project's version.
# Usage: check_manual.sh PAGE VERSION
set -eu
page=$1
version=$2
command -v groff >/dev/null || { echo "groff is not installed (Debian: groff-base)"; exit 1; }

warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1) || { echo "groff failed: $warnings"; exit 1; }
if [ -n "$warnings" ]; then
  echo "groff warns about $page:"
  echo "$warnings"
  exit 1
fi
# man-db's own rendering, as a user sees it, at a narrow width where long lines show.
if command -v man >/dev/null; then
  warnings=$(MANWIDTH=60 man --warnings -l "$page" 2>&1 >/dev/null) || true
  if [ -n "$warnings" ]; then
    echo "man -l warns about $page:"
    echo "$warnings"
    exit 1
  fi
fi
head -n 1 "$page" | grep -qF "\"tonestretch $version\"" ||
  { echo "the .TH line of $page does not name version $version"; exit 1; }
echo "manual renders cleanly"
