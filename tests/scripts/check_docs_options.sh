#!/bin/sh
# Every option that -help lists is described in the manual page and in the README's table, is
# named in the packaged changelog, and the bash completion offers exactly the options that -help
# lists.
# Usage: check_docs_options.sh BINARY PAGE README COMPLETION CHANGELOG
set -eu
binary=$1
page=$2
readme=$3
completion=$4
changelog=$5
# The options of the first release that its changelog entry describes without naming them.
unnamed="bpercent wpercent bvalue wvalue quiet help version"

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
  case " $unnamed " in *" $option "*) continue ;; esac
  if ! grep -qE "(^|[ (])-$option([ ,.:;)]|\$)" "$changelog"; then
    echo "the changelog names no -$option"
    missing=1
  fi
done

# The completion's line of options, local options="-a -b ...", holds those of -help, and its
# line of the options that take a value those that -help shows with one ("  -bvalue B  ...").
completes() { # NAME OPTIONS: the completion's line NAME holds OPTIONS, no more, no fewer
  have=$(sed -n "s/^ *local $1=\"\\(.*\\)\"\$/\\1/p" "$completion" | sed 's/\(^\| \)-/\1/g')
  [ -n "$have" ] || { echo "no line 'local $1=\"...\"' in $completion"; missing=1; return; }
  for option in $2; do
    case " $have " in *" $option "*) ;; *) echo "the completion's $1 lack -$option"; missing=1 ;; esac
  done
  for option in $have; do
    case " $(echo $2) " in
      *" $option "*) ;;
      *) echo "the completion's $1 hold -$option, which -help does not list so"; missing=1 ;;
    esac
  done
}
completes options "$options"
completes valued "$("$binary" -help | sed -n 's/^  -\([a-z]*\) [A-Z].*/\1/p')"
[ "$missing" = 0 ] && echo "every option is documented and completed: $(echo $options)"
exit "$missing"
