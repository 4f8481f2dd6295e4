#!/bin/sh
# Every option that -help lists is described in the manual page and in the README's table.
# Usage: check_docs_options.sh BINARY PAGE README
set -eu
binary=$1
page=$2
readme=$3

options=$("$binary" -help | sed -n 's/^  -\([a-z]*\).*/\1/p')
[ -n "$options" ] || { echo "-help lists no options"; exit 1; }
missing=0
for option in $options; do
  # In the page as a roff option item (.B or .BI \-name), in the README as a table row.
  if ! grep -qE "^\.BI? \\\\-$option( |\$)" "$page"; then
    echo "the manual page has no item for -$option"
    missing=1
  fi
  if ! grep -qE "^\| \`-$option[ \`]" "$readme"; then
    echo "the README's option table has no row for -$option"
    missing=1
  fi
done
[ "$missing" = 0 ] && echo "every option is documented: $(echo $options)"
exit "$missing"
