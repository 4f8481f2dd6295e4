#!/usr/bin/env bash
# The bash completion, sourced into bash and asked as bash asks it on a tab: options by their
# prefix, with one dash or two; no file names where an option wants its value; file names
# everywhere else, and only file names after "--".
# Usage: check_completion.sh COMPLETION
set -eu
completion=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/tonestretch-completion-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
touch dim.ppm dim-2.pgm 'dim 3.pbm' other.ppm ./-kfile
mkdir dimmer

# shellcheck source=/dev/null
source "$completion"
complete -p tonestretch >/dev/null || { echo "the file registers no completion for tonestretch"; exit 1; }

# Each case: the words after "tonestretch", the last one being completed, then "=>" and the
# completions, sorted, separated by "|".
failed=0
while IFS= read -r case; do
  [ -n "$case" ] || continue
  read -r -a words <<<"${case%% =>*}"
  # A word '' stands for the empty word at the cursor.
  [[ ${words[-1]} == "''" ]] && words[-1]=""
  want=${case#*=>}
  want=${want# }
  COMP_WORDS=(tonestretch "${words[@]}")
  COMP_CWORD=${#words[@]}
  COMPREPLY=()
  _tonestretch || true
  have=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd '|' -)
  if [ "$have" != "$want" ]; then
    echo "tonestretch ${case%% =>*}<tab>: have '$have', want '$want'"
    failed=1
  fi
done <<'CASES'
-k => -keephues
-b => -bmad|-bpercent|-brightmax|-bsigma|-bvalue
--k => --keephues
--b => --bmad|--bpercent|--brightmax|--bsigma|--bvalue
-ver => -verbose|-version
-q => -quiet
-x =>
dim.ppm -a => -all|-autostretch
di => dim 3.pbm|dim-2.pgm|dim.ppm|dimmer
-keephues dim- => dim-2.pgm
other.ppm -bpercent '' =>
-bp '' =>
--wv '' =>
-w '' =>
-bvalue 40 o => other.ppm
-b o => other.ppm
-bpercent = '' =>
-bpercent = 3 =>
- o => other.ppm
-- -k => -kfile
-m => -mask|-maxstep|-measure|-merge|-midtones
-ma '' =>
-mas d => dim 3.pbm|dim-2.pgm|dim.ppm|dimmer
-rep d => dim 3.pbm|dim-2.pgm|dim.ppm|dimmer
-levels '' => -kfile|dim 3.pbm|dim-2.pgm|dim.ppm|dimmer|other.ppm
--report = o => other.ppm
-report = => -kfile|dim 3.pbm|dim-2.pgm|dim.ppm|dimmer|other.ppm
--lev = => -kfile|dim 3.pbm|dim-2.pgm|dim.ppm|dimmer|other.ppm
-output = => -kfile|dim 3.pbm|dim-2.pgm|dim.ppm|dimmer|other.ppm
-keephues = =>
-cut = =>
-cut '' =>
-c => -cut
-pr => -progress
-smooth '' =>
-targetmedian '' =>
-autostretch o => other.ppm
-maxstep = 3 =>
-m o => other.ppm
-measure o => other.ppm
-report -k => -kfile
-all -- '' => -kfile|dim 3.pbm|dim-2.pgm|dim.ppm|dimmer|other.ppm
CASES
[ "$failed" = 0 ] && echo "the completion completes options and file names"
exit "$failed"
