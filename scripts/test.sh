#!/usr/bin/env bash
# Builds peer A and runs every test:
#   1. the normal build and its whole suite;
#   2. the endpoint, window and receive-path suites again over the portable
#      receive path that other platforms use;
#   3. the whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer
#      (clang), with a short run of each fuzz target; any report fails the run;
#   4. clang-tidy on the program's own sources.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh clang libclang-rt-14-dev clang-tidy
jobs=$(nproc)
log=$(mktemp)
trap 'rm -f "$log"' EXIT

echo "== normal build"
bash scripts/build.sh build
(cd build && ctest --output-on-failure -j "$jobs") | tee -a "$log"

echo "== portable receive path"
cmake -S . -B build-portable -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPEERA_PORTABLE_UDP=ON >/dev/null
cmake --build build-portable -j "$jobs" --target tst_endpoint tst_window tst_receivepath
(cd build-portable && ctest --output-on-failure -j "$jobs" -R '^tst_(endpoint|window|receivepath)$') | tee -a "$log"

echo "== sanitizers and fuzzing"
CC=clang CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPEERA_SANITIZE=ON -DPEERA_FUZZ=ON >/dev/null
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 ctest --output-on-failure -j "$jobs") | tee -a "$log"

echo "== clang-tidy"
bash scripts/tidy.sh build

# One closing line for all three runs.
read -r total failed < <(awk '/tests failed out of/ { t += $NF; f += $(NF - 4) } END { print t + 0, f + 0 }' "$log")
echo "$((total - failed)) passed, $failed failed"
