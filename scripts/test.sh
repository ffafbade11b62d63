#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: a normal build, then a build with
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
start=$(date +%s)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600 --repeat until-pass:2)

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTL_SANITIZE=ON -DTL_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
# Qt Quick and X11 tests stay out of the sanitizer pass: their libraries report leaks that are not ours.
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
   LSAN_OPTIONS=suppressions="$PWD/../tests/lsan.supp" \
   ctest --output-on-failure -j "$jobs" --timeout 900 --repeat until-pass:2 -LE "quick|gui")

if [ -x fuzz/run.sh ]; then bash fuzz/run.sh; fi
echo "All tests finished in $(( $(date +%s) - start )) s"
