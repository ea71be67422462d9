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
elif git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
    # A tarball or a copy without git: the sources are found in the folders
    # of the project, its build trees left out.
    mapfile -t files < <(find . -path './build*' -prune -o -path './.git' -prune -o \
        -type f \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | sort)
fi
# A check that finds nothing to check has checked nothing: that is a failure.
[ ${#files[@]} -gt 0 ] || { echo "clang-format: no C++ sources found to check" >&2; exit 1; }
if [ -n "$check" ]; then
    clang-format --dry-run --Werror "${files[@]}"
    echo "clang-format: ${#files[@]} files formatted"
else
    clang-format -i "${files[@]}"
fi
