#!/usr/bin/env bash
# The layout of every C++ source of the product, its tests, fuzz targets and benchmarks, as
# clang-format writes it with the project's .clang-format: a file it would change fails the
# check, and the lines it would change are shown. Versions of clang-format lay out some code
# differently, so the check wants the one of scripts/install-deps, Debian's clang-format 14.
set -euo pipefail
cd "$(dirname "$0")/../.."

version=$(clang-format --version)
case $version in
  *" version 14."*) ;;
  *)
    echo "05-format: want clang-format 14 (scripts/install-deps test), have: $version"
    exit 1
    ;;
esac
find app bench fuzz image kernels stretch tessera tests -name '*.cpp' -o -name '*.h' |
  sort | xargs clang-format --dry-run --Werror
echo "05-format: ${SECONDS} s"
