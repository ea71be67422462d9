#!/usr/bin/env bash
# Runs clang-tidy with the checked-in .clang-tidy, and clazy's level 1 checks,
# on the program's own sources, using the compile commands of the given build
# folder (default build/). Any finding, or any error of either tool, fails the
# run and is shown. Files given after the folder: only those.
# (The full test command checks all of them as the sanitizer tree compiles.)
# Usage: scripts/tidy.sh [dir] [file.cpp ...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
if [ $# -gt 0 ]; then
    files=$*
else
    files=$(git ls-files 'app/*.cpp' 'console/*.cpp' 'rowlist/*.cpp' 'link/*.cpp' 'monitor/*.cpp' 'cli/*.cpp' 'exporter/*.cpp' 'station/*.cpp' 'bench/*.cpp' main.cpp)
fi
echo "clang-tidy and clazy on $(echo "$files" | wc -w) files"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
echo "$files" | xargs -P "$(nproc)" -n 1 clang-tidy -p "$dir" --quiet >"$out" 2>&1 || status=$?
# clazy: the headers of our own folders too; a finding is an error.
echo "$files" | CLAZY_CHECKS=level1 CLAZY_HEADER_FILTER='/(app|console|link|monitor|station|bench|cli|exporter|rowlist)/' \
    xargs -P "$(nproc)" -n 1 clazy-standalone -p "$dir" --extra-arg=-Werror --extra-arg=-Wno-unknown-warning-option \
    >>"$out" 2>&1 || status=$?
# Drop the tools' tallies ("12 warnings generated."), keep everything else.
grep -v -E '^[0-9]+ (warnings?|errors?)( and [0-9]+ errors?)? generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter' "$out" || true
if [ "$status" -ne 0 ]; then
    echo "clang-tidy or clazy: failed" >&2
    exit 1
fi
echo "clang-tidy and clazy: clean"
