#!/usr/bin/env bash
# Each libFuzzer target for a bounded time from the generated seeds. A crash, a sanitizer
# report, a leak, a timeout or running out of memory fails the run; the executions of each
# target, and how many it made a second, are reported. For a long campaign with a corpus kept
# between runs, see fuzz/campaign.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds="${FUZZ_SECONDS:-60}"

if [ "$(id -u)" = 0 ] && ! { command -v clang++ >/dev/null &&
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; }; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    clang libclang-rt-14-dev >/dev/null
fi

CXX=clang++ cmake -S . -B build-fuzz -DTONESTRETCH_FUZZ=ON -DTONESTRETCH_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j2

work=build-fuzz/fuzz-run
rm -rf "$work"
mkdir -p "$work/findings"
build-fuzz/fuzz/make_fuzz_seeds "$work/seeds"

export ASAN_OPTIONS="exitcode=86:detect_leaks=1"
export UBSAN_OPTIONS="exitcode=86:print_stacktrace=1:halt_on_error=1"
summary="$work/executions.txt"
: >"$summary"
failed=0
for target in read options run levels streams histograms; do
  mkdir -p "$work/corpus-$target"
  echo "-- fuzz_$target for $seconds s"
  status=0
  start=$(date +%s%N)
  build-fuzz/fuzz/fuzz_"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/findings/$target-" \
    "$work/corpus-$target" "$work/seeds/$target" >"$work/$target.log" 2>&1 || status=$?
  elapsed_ms=$((($(date +%s%N) - start) / 1000000))
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/$target.log" | grep -o '[0-9]*$' || true)
  rate="?"
  [ -n "$runs" ] && [ "$elapsed_ms" -gt 0 ] && rate=$((runs * 1000 / elapsed_ms))
  echo "fuzz_$target: ${runs:-?} executions in $((elapsed_ms / 1000)) s, $rate a second," \
    "status $status" | tee -a "$summary"
  if [ "$status" != 0 ] || [ -z "$runs" ]; then
    failed=1
    tail -n 60 "$work/$target.log"
  fi
done
if [ -n "$(ls -A "$work/findings")" ]; then
  echo "findings:"
  ls -l "$work/findings"
  failed=1
fi
echo "30-fuzz: ${SECONDS} s"
exit "$failed"
