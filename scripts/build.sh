#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given).
# Usage: scripts/build.sh [dir] [-Dcmake-option ...] [--target name ...]
# Arguments before --target go to cmake's configure step, the rest to its build step.
# Installs what building needs first, if any of it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
dir=${1:-build}
shift || true
configure=()
while [ $# -gt 0 ] && [ "$1" != "--target" ]; do
    configure+=("$1")
    shift
done
# Optimized, with line tables only for backtraces: full debug information
# costs a third more compile time and nothing here reads it (the .deb is
# stripped). A -D given to this script comes later and wins.
# Warnings are errors in every tree these scripts build. ccache, where it is
# installed (setup installs it), compiles again only what changed, also in a
# fresh clone.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DPEERA_WERROR=ON "${launcher[@]}" "${configure[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" "$@"
