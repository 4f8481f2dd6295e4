#!/usr/bin/env bash
# The whole test suite once more with the kernels capped at their plain forms, so that a fault in
# the portable code cannot hide behind the vector forms this machine runs.
set -euo pipefail
cd "$(dirname "$0")/../.."

# The build of the README's test command, made by .ci/run before the checks.
[ -x build/tests/cli_tests ] || { cmake -S . -B build >/dev/null && cmake --build build -j2; }
TONESTRETCH_KERNELS=plain ctest --test-dir build -j2 --output-on-failure
echo "15-plain-kernels: ${SECONDS} s"
