#!/usr/bin/env bash
# Formats the C++ sources with the checked-in .clang-format.
# With --check it changes nothing and fails, listing the places, when a file
# is not formatted. Files given after the option: only those.
# Usage: scripts/format.sh [--check] [file ...]
set -euo pipefail
cd "$(dirname "$0")/.."
check=
[ "${1:-}" = "--check" ] && { check=1; shift; }
if [ $# -gt 0 ]; then
    files=("$@")
else
    mapfile -t files < <(git ls-files '*.cpp' '*.h')
fi
[ ${#files[@]} -gt 0 ] || { echo "clang-format: no files"; exit 0; }
if [ -n "$check" ]; then
    clang-format --dry-run --Werror "${files[@]}"
    echo "clang-format: ${#files[@]} files formatted"
else
    clang-format -i "${files[@]}"
fi
