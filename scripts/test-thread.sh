#!/usr/bin/env bash
# Builds the suites with ThreadSanitizer (the thread preset, in build-tsan/)
# against a Qt built with it (scripts/build-tsan-qt.sh: once, then cached),
# and runs the unit and process tiers. Every process the suites start (the
# program, the simulator) writes its reports to a log of its own under
# build-tsan/tsan-logs/; the run fails if a suite fails (status 1) or, the
# suites passing, any log holds a report (status 3).
# Usage: scripts/test-thread.sh [ctest-option ...]
set -uo pipefail
cd "$(dirname "$0")/.."
qt=$(bash scripts/build-tsan-qt.sh | tail -n 1) || exit 1
[ -f "$qt/.complete" ] || { echo "no ThreadSanitizer Qt" >&2; exit 1; }
cmake --preset thread -DCMAKE_PREFIX_PATH="$qt" >build-tsan.configure.log 2>&1 ||
    { tail -30 build-tsan.configure.log; exit 1; }
rm -f build-tsan.configure.log
cmake --build --preset thread -j "$(nproc)" || exit 2
logs=$(pwd)/build-tsan/tsan-logs
rm -rf "$logs"
mkdir -p "$logs"
# halt_on_error=0: one run shows every report; a report still fails the
# process that made it (exitcode), and the logs catch the children's.
export TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:suppressions=$(pwd)/tests/tsan.supp:log_path=$logs/tsan"
status=0
ctest --preset thread -j "$(nproc)" "$@" || status=1
reports=$(grep -l "WARNING: ThreadSanitizer" "$logs"/* 2>/dev/null)
if [ -n "$reports" ]; then
    echo "ThreadSanitizer reported, in:"
    for log in $reports; do
        echo "== $log"
        grep -A 30 -m 3 "WARNING: ThreadSanitizer" "$log"
    done
    [ $status -eq 0 ] && status=3
fi
exit $status
