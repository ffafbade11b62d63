#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each one for a bounded time (FUZZ_SECONDS, default 30)
# from its seed corpus. Fails on any crash, leak, sanitizer report or timeout; the input that caused
# it is left in build-fuzz/artifacts/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-30}
cc=${FUZZ_CC:-clang-14}
cxx=${FUZZ_CXX:-clang++-14}
start=$(date +%s)

cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$build" -j "$(nproc)"
built=$(date +%s)

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch

failed=()
printf '%-22s %8s %10s %8s\n' target seeds runs exec/s
for exe in "$build"/fuzz_*; do
  target=${exe##*/fuzz_}
  seeds=$root/fuzz/corpus/$target
  work=$build/work/$target
  artifacts=$build/artifacts/$target
  log=$build/logs/$target.log
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  # New inputs go to the work folder; the seed corpus in the repository stays as it is.
  if "$exe" "$work" "$seeds" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$artifacts/" >"$log" 2>&1; then
    status=ok
  else
    status=FAILED
    failed+=("$target")
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  printf '%-22s %8s %10s %8s %s\n' "$target" "$(ls "$seeds" | wc -l)" "${runs:-?}" "${rate:-?}" "$status"
  if [ "$status" = FAILED ]; then
    grep -E 'ERROR|SUMMARY|check failed|Test unit written' "$log" | head -20 || true
  fi
done

echo "Fuzzing took $(( $(date +%s) - start )) s (build $(( built - start )) s)"
if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzz targets that failed: ${failed[*]} (logs in $build/logs, inputs in $build/artifacts)"
  exit 1
fi
