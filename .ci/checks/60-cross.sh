#!/usr/bin/env bash
# The whole build and every test on three other kinds of machine, each run under qemu-user:
# aarch64 (ARM), s390x (big-endian) and i386 (32-bit, with a 32-bit size_t and x87 as its
# compiler's default arithmetic). scripts/cross-test installs the cross compiler, qemu and
# GoogleTest of each, builds in build-ARCH with warnings as errors and runs ctest there. Every
# architecture runs, and the check fails after them if any did.
set -euo pipefail
cd "$(dirname "$0")/../.."

failed=""
for arch in aarch64 s390x i386; do
  start=$SECONDS
  scripts/cross-test "$arch" || failed="$failed $arch"
  echo "60-cross: $arch: $((SECONDS - start)) s"
done
echo "60-cross: ${SECONDS} s"
[ -z "$failed" ] || { echo "60-cross: failed on$failed"; exit 1; }
