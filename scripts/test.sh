#!/usr/bin/env bash
# Builds peer A and runs every test, through the presets of CMakePresets.json:
#   1. release: the normal build and its whole suite (the socket suites run
#      over each receive path: recvmmsg and the portable one; the program
#      itself run as a process; the installed tree and the .deb; the reply
#      list read over AT-SPI; the window read by the screen reader Orca; the
#      exporter scraped by Prometheus; station names in a network namespace
#      of loopback only);
#   2. sanitize: the whole suite built with AddressSanitizer and
#      UndefinedBehaviorSanitizer (clang), with a short run of each fuzz
#      target; any report fails the run. The program's sources are checked by
#      clang-tidy and clazy as this tree compiles them: a file that did not
#      change since its last clean check is not checked again;
#   3. thread (scripts/test-thread.sh): the unit and process tiers built with
#      ThreadSanitizer against a Qt built with it (once, then cached); any
#      report, of a suite or of a process it started, fails the run;
#   4. windows (scripts/test-windows.sh): cross-built with MinGW-w64 against a
#      cached static Qt, its suites and programs tried under Wine;
#   5. clang-format: unformatted code fails the run.
# Every step runs even when an earlier one fails; the last line sums them up.
#
# --quick is the inner loop, not the gate: the normal build, the unit and
# process tiers (tests/CMakeLists.txt), and clang-tidy, clazy and clang-format
# on the files changed (uncommitted, or since the main branch on another
# branch).
set -uo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--quick" ]; then
    exec bash scripts/test-quick.sh
fi
bash scripts/setup.sh clang libclang-rt-14-dev clang-tidy clazy clang-format \
    desktop-file-utils appstream man-db dpkg-dev file lintian qt6-base-private-dev \
    dbus at-spi2-core python3-pyatspi nagios4-core orca speech-dispatcher xdotool \
    prometheus prometheus-alertmanager icinga2-bin testssl.sh curl systemd x11-utils openbox || exit 1
jobs=$(nproc)
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
failed_steps=()

echo "== normal build"
SECONDS=0
if bash scripts/build.sh release; then
    ctest --preset release -j "$jobs" --output-junit "$results/release.xml" || failed_steps+=("normal suite")
else
    failed_steps+=("normal build")
fi

echo "== sanitizers and fuzzing; clang-tidy and clazy as it compiles (at ${SECONDS} s)"
if bash scripts/build.sh sanitize; then
    ctest --preset sanitize -j "$jobs" --output-junit "$results/sanitize.xml" || failed_steps+=("sanitizer suite")
else
    failed_steps+=("sanitizer build, clang-tidy or clazy")
fi

echo "== ThreadSanitizer: the unit and process tiers (at ${SECONDS} s)"
bash scripts/test-thread.sh --output-junit "$results/thread.xml"
case $? in
    0) ;;
    3) failed_steps+=("ThreadSanitizer reports") ;;
    *) failed_steps+=("thread suite") ;;
esac

echo "== Windows: cross-built, then tried under Wine (at ${SECONDS} s)"
bash scripts/test-windows.sh 2>&1 | tee "$results/windows.log" || failed_steps+=("windows suite")

echo "== clang-format (at ${SECONDS} s)"
bash scripts/format.sh --check || failed_steps+=("clang-format")

# One closing line for the four suites, from CTest's JUnit files (a test
# that skipped is counted apart, with its reason) and the Windows step's
# "windows: N passed, N failed". A step that failed outside CTest (a build,
# clang-tidy, clazy, clang-format, ThreadSanitizer reports of a process a
# suite started) counts as one failure more.
junit=()
for tree in release sanitize thread; do
    [ -f "$results/$tree.xml" ] && junit+=("$results/$tree.xml")
done
summary=$(python3 scripts/test_summary.py --windows "$results/windows.log" "${junit[@]}")
grep -v '^[0-9]* [0-9]* [0-9]*$' <<<"$summary"
read -r passed failed skipped < <(tail -n 1 <<<"$summary")
for step in "${failed_steps[@]}"; do
    case $step in
        *suite) ;; # its failed tests are counted already
        *) failed=$((failed + 1)) ;;
    esac
done
[ ${#failed_steps[@]} -gt 0 ] && echo "failed: ${failed_steps[*]}"
echo "test: ${SECONDS} s"
echo "$passed passed, $failed failed, $skipped skipped"
[ ${#failed_steps[@]} -eq 0 ]
