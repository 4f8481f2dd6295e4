#!/usr/bin/env bash
# The whole test suite once more, built with AddressSanitizer and UndefinedBehaviorSanitizer.
# Any report fails the run: nothing recovers, and a sanitizer exits with a status of its own, so
# that a report in the program is never taken for its ordinary status 1.
set -euo pipefail
cd "$(dirname "$0")/../.."

# -O1 -g1: the findings with line numbers, at half the compile time of -O2 -g.
flags="-O1 -g1 -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build-asan -j2

export ASAN_OPTIONS="exitcode=86:detect_leaks=1:strict_string_checks=1:check_initialization_order=1"
export UBSAN_OPTIONS="exitcode=86:print_stacktrace=1:halt_on_error=1"
ctest --test-dir build-asan --output-on-failure -j2
echo "10-sanitizers: ${SECONDS} s"
