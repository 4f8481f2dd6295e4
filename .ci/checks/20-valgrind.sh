#!/usr/bin/env bash
# The command-line tests with every run of the program under valgrind's memcheck: any invalid
# access, use of an unset value or lost block makes that run exit with status 99, which no test
# accepts.
set -euo pipefail
cd "$(dirname "$0")/../.."

if ! command -v valgrind >/dev/null && [ "$(id -u)" = 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends valgrind >/dev/null
fi

# The build of the README's test command, made by .ci/run before the checks.
[ -x build/tests/cli_tests ] || { cmake -S . -B build >/dev/null && cmake --build build -j2; }

# --vgdb=no: valgrind would otherwise put its debugger pipes in $TMPDIR, where a test checks
# that the program leaves nothing.
export TONESTRETCH_WRAPPER="valgrind --error-exitcode=99 -q --vgdb=no --leak-check=full \
--errors-for-leak-kinds=definite"
# Valgrind takes a second to start; tables of many runs take a sample of their cases under it
# (tests/run_program.h), and two tests run at a time.
ctest --test-dir build -R '^(Binary|Faults|Environment)[.]' -j2 --output-on-failure
echo "20-valgrind: ${SECONDS} s"
