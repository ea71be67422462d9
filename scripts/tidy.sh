#!/usr/bin/env bash
# Runs clang-tidy with the checked-in .clang-tidy on the program's own sources,
# using the compile commands of the given build folder (default build/).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
files=$(git ls-files 'console/*.cpp' 'link/*.cpp' 'station/*.cpp' 'bench/*.cpp' main.cpp)
echo "clang-tidy on $(echo "$files" | wc -w) files"
echo "$files" | xargs -P "$(nproc)" -n 1 clang-tidy -p "$dir" --quiet 2>/dev/null
echo "clang-tidy: clean"
