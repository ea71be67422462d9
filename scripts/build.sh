#!/usr/bin/env bash
# Configures and builds one of the presets of CMakePresets.json:
#   release   (the default) into build/: optimized, with line tables only for
#             backtraces (full debug information costs a third more compile
#             time and nothing here reads it; the .deb is stripped);
#   sanitize  into build-asan/: clang with the sanitizers and the fuzz
#             targets, the program's sources checked by clang-tidy and clazy
#             as they compile.
# Warnings are errors in both; ccache, where it is installed (setup installs
# it), compiles again only what changed, also in a fresh clone.
# Usage: scripts/build.sh [preset] [-Dcmake-option ...] [--target name ...]
# Arguments before --target go to cmake's configure step, the rest to its build step.
# Installs what building needs first, if any of it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=release
case ${1:-} in
    release | sanitize) preset=$1; shift ;;
    "" | -* ) ;;
    *) echo "usage: scripts/build.sh [release|sanitize] [-Dcmake-option ...] [--target name ...]" >&2; exit 2 ;;
esac
if [ "$preset" = sanitize ]; then
    bash scripts/setup.sh clang libclang-rt-14-dev clang-tidy clazy
else
    bash scripts/setup.sh
fi
configure=()
while [ $# -gt 0 ] && [ "$1" != "--target" ]; do
    configure+=("$1")
    shift
done
# A tree made by an earlier version of this script with make is made anew
# with Ninja (ccache has its objects).
dir=build
[ "$preset" = sanitize ] && dir=build-asan
if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
fi
cmake --preset "$preset" "${configure[@]}" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)" "$@"
