#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: a normal build, then a build with
# AddressSanitizer and UndefinedBehaviorSanitizer. A failing test fails the run: nothing is rerun, except
# that a Qt Quick or Xvfb test gets one more try, and the log names every test that needed it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
start=$(date +%s)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
(
  cd build
  ctest --output-on-failure -j "$jobs" --timeout 600 -LE "quick|gui"
  if ! ctest --output-on-failure -j "$jobs" --timeout 600 -L "quick|gui"; then
    echo "RERUN: Qt Quick/Xvfb tests that failed once and are tried again:" \
         "$(cut -d: -f2 Testing/Temporary/LastTestsFailed.log | tr '\n' ' ')"
    ctest --output-on-failure --timeout 600 --rerun-failed
  fi
)

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTL_SANITIZE=ON -DTL_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
# Qt Quick and X11 tests stay out of the sanitizer pass: their libraries report leaks that are not ours.
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
   LSAN_OPTIONS=suppressions="$PWD/../tests/lsan.supp" \
   ctest --output-on-failure -j "$jobs" --timeout 900 -LE "quick|gui")

if [ -x fuzz/run.sh ]; then bash fuzz/run.sh; fi
echo "All tests finished in $(( $(date +%s) - start )) s"
