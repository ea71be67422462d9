#!/usr/bin/env bash
# Builds, once, the Qt that the ThreadSanitizer tree links: Debian's qt6-base
# source (the one the Windows Qt is built from), shared, with
# -fsanitize=thread, so that TSan sees Qt's own locks and atomics and reports
# only what is ours. It is kept under the cache, in a folder named for the Qt
# version, this recipe and the clang version; later runs find it there and
# return at once. Prints the folder on its last line.
#
# Usage: scripts/build-tsan-qt.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/progress.sh
source scripts/qt-source.sh

bash scripts/setup.sh clang libclang-rt-14-dev lld libssl-dev libjpeg-dev libfreetype-dev libfontconfig-dev \
    libpng-dev zlib1g-dev libpcre2-dev libdouble-conversion-dev libb2-dev libharfbuzz-dev >&2

# Bump the recipe number whenever the configuration below changes.
recipe=1
clang_major=$(clang++-14 -dumpversion | cut -d. -f1)
qt=$cache/qt-$qt_version-tsan-clang$clang_major-r$recipe
if [ -f "$qt/.complete" ]; then
    echo "$qt"
    exit 0
fi
qt_source

# Only what the suites use: Core, Gui (offscreen), Widgets, Network (with
# OpenSSL, for the exporter's TLS), Test, the JPEG plugin (the window's logo)
# and the private headers. GLib is off, since it is not instrumented (Qt then
# runs its own event dispatcher), and so is forkfd's pidfd: clang 14's TSan
# aborts in a child started with clone(CLONE_VM|CLONE_VFORK), and QProcess
# then uses plain fork(). -O1 with line tables keeps reports readable.
flags="-O1 -gline-tables-only -DNDEBUG"
qt_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQT_USE_DEFAULT_CMAKE_OPTIMIZATION_FLAGS=ON
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$flags" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$flags"
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DFEATURE_use_lld_linker=ON
    -DBUILD_SHARED_LIBS=ON -DFEATURE_sanitize_thread=ON -DFEATURE_forkfd_pidfd=OFF -DFEATURE_glib=OFF
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_dbus=OFF -DFEATURE_concurrent=OFF
    -DFEATURE_xml=OFF -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_vulkan=OFF -DFEATURE_egl=OFF
    -DFEATURE_xcb=OFF -DFEATURE_xlib=OFF -DFEATURE_linuxfb=OFF -DFEATURE_vnc=OFF -DFEATURE_eglfs=OFF
    -DFEATURE_libinput=OFF -DFEATURE_evdev=OFF -DFEATURE_tslib=OFF -DFEATURE_mtdev=OFF
    -DFEATURE_gtk3=OFF -DFEATURE_libproxy=OFF -DFEATURE_icu=OFF -DFEATURE_zstd=OFF
    -DFEATURE_openssl=ON -DFEATURE_jpeg=ON)

work=$cache/qt-build-$qt_version-tsan-r$recipe
rm -rf "$work" "$qt"
echo "Building a ThreadSanitizer Qt $qt_version once (about 20 minutes on two cores); it is kept in $qt" >&2
: >"$work.log"
with_progress "configuring the TSan Qt" "$work.log" cmake -S "$src" -B "$work" -G Ninja \
    -DCMAKE_INSTALL_PREFIX="$qt" "${qt_options[@]}" >&2 || exit 1
with_progress "building the TSan Qt" "$work.log" cmake --build "$work" --parallel "$(nproc)" >&2 || exit 1
with_progress "installing the TSan Qt" "$work.log" cmake --install "$work" >&2 || exit 1
touch "$qt/.complete"
rm -rf "$work"
echo "$qt"
