#!/usr/bin/env bash
# The README's video recipes, run through ffmpeg on a clip made by the test: the videos they make
# keep the source's frame rate, frames and sound, in yuv420p. ffmpeg is installed first (by
# scripts/install-deps, as root or through sudo); here, unlike in the suite, a missing ffmpeg
# fails the check rather than skips it.
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/install-deps recipes
# The build of the README's test command, made by .ci/run before the checks.
[ -x build/tonestretch ] || { cmake -S . -B build >/dev/null && cmake --build build -j2; }
status=0
bash tests/scripts/check_recipes.sh build/tonestretch README.md || status=$?
[ "$status" = 77 ] && echo "25-recipes: the recipe test was skipped, which CI does not allow"
exit "$status"
