#!/usr/bin/env bash
# The quick tier (scripts/test.sh --quick): the normal build, the unit and
# process tests (the quick test preset), and clang-tidy, clazy and
# clang-format on the changed files only.
# Changed: not committed yet, and, on a branch other than main, since main.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh clang-tidy clazy clang-format || exit 1
failed=()
SECONDS=0
if bash scripts/build.sh release; then
    ctest --preset quick -j "$(nproc)" || failed+=("unit and process tests")
else
    failed+=("normal build")
fi
base=HEAD
if [ "$(git rev-parse --abbrev-ref HEAD)" != main ] && git rev-parse -q --verify main >/dev/null; then
    base=$(git merge-base HEAD main)
fi
mapfile -t changed < <({ git diff --name-only "$base"; git ls-files --others --exclude-standard; } | sort -u \
    | grep -E '\.(cpp|h)$' | while read -r f; do [ -f "$f" ] && echo "$f"; done)
sources=()
for f in "${changed[@]}"; do
    case $f in tests/*) ;; *.cpp) sources+=("$f") ;; esac
done
if [ ${#sources[@]} -gt 0 ]; then
    bash scripts/tidy.sh build "${sources[@]}" || failed+=("clang-tidy or clazy")
else
    echo "clang-tidy and clazy: no changed sources"
fi
if [ ${#changed[@]} -gt 0 ]; then
    bash scripts/format.sh --check "${changed[@]}" || failed+=("clang-format")
else
    echo "clang-format: no changed files"
fi
echo "quick: ${SECONDS} s"
[ ${#failed[@]} -eq 0 ] && { echo "quick: passed"; exit 0; }
echo "quick: failed: ${failed[*]}"
exit 1
