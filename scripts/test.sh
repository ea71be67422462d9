#!/usr/bin/env bash
# Builds peer A and runs every test: the normal build, then the endpoint and
# window suites again over the portable receive path that other platforms use.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

bash scripts/build.sh build
(cd build && ctest --output-on-failure -j "$jobs")

echo "== portable receive path"
cmake -S . -B build-portable -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPEERA_PORTABLE_UDP=ON >/dev/null
cmake --build build-portable -j "$jobs" --target tst_endpoint tst_window tst_receivepath
(cd build-portable && ctest --output-on-failure -j "$jobs" -R '^tst_(endpoint|window|receivepath)$')
