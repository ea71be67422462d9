#!/usr/bin/env bash
# Runs clang-tidy with the checked-in .clang-tidy on the program's own sources,
# using the compile commands of the given build folder (default build/). Any
# finding, or any error of clang-tidy itself, fails the run and is shown.
# Files given after the folder: only those.
# Usage: scripts/tidy.sh [dir] [file.cpp ...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
if [ $# -gt 0 ]; then
    files=$*
else
    files=$(git ls-files 'console/*.cpp' 'rowlist/*.cpp' 'link/*.cpp' 'cli/*.cpp' 'exporter/*.cpp' 'station/*.cpp' 'bench/*.cpp' main.cpp)
fi
echo "clang-tidy on $(echo "$files" | wc -w) files"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
echo "$files" | xargs -P "$(nproc)" -n 1 clang-tidy -p "$dir" --quiet >"$out" 2>&1 || status=$?
# Drop clang-tidy's tallies ("12 warnings generated."), keep everything else.
grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter' "$out" || true
if [ "$status" -ne 0 ]; then
    echo "clang-tidy: failed" >&2
    exit 1
fi
echo "clang-tidy: clean"
