#!/usr/bin/env bash
# Cross-builds peer A for 64-bit Windows on Debian: peer_a.exe, the station
# simulator, an installer and a portable zip, in build-windows/ (or the
# folder given).
#
# It installs what it needs from Debian (the MinGW-w64 compiler, NSIS, the
# source of Debian's Qt), builds a static Qt for Windows once and keeps it
# under a versioned folder of the cache (PEERA_WINDOWS_CACHE, by default
# ~/.cache/peer-a), which later runs reuse.
# Usage: scripts/build-windows.sh [dir] [-Dcmake-option ...]
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
dir=${1:-build-windows}
shift || true

bash scripts/setup.sh g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 nsis ninja-build zip dpkg-dev \
    qt6-base-dev-tools perl

# The Qt that peer A is built against: Debian's own source, configured for a
# static Windows build of Core, Gui, Widgets, Network and Test. Bump the
# recipe number whenever the configuration below changes.
qt_version=6.4.2
recipe=1
cache=${PEERA_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/peer-a}
qt=$cache/qt-$qt_version-win64-static-r$recipe

build_qt() {
    mkdir -p "$cache/src"
    local src
    src=$(find "$cache/src" -maxdepth 1 -type d -name "qt6-base-$qt_version*" | head -n 1)
    if [ -z "$src" ]; then
        # apt-get source needs a deb-src entry: one made from the machine's own Debian entry.
        if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
            local sudo=""
            [ "$(id -u)" -ne 0 ] && sudo=sudo
            if [ -f /etc/apt/sources.list.d/debian.sources ]; then
                sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
                    $sudo tee /etc/apt/sources.list.d/peer-a-deb-src.sources >/dev/null
            else
                grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
                    $sudo tee /etc/apt/sources.list.d/peer-a-deb-src.list >/dev/null
            fi
            $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
        fi
        (cd "$cache/src" && apt-get source -qq "qt6-base=$qt_version*" 2>/dev/null || apt-get source -qq qt6-base)
        src=$(find "$cache/src" -maxdepth 1 -type d -name "qt6-base-$qt_version*" | head -n 1)
        [ -n "$src" ] || { echo "Debian's qt6-base $qt_version source was not found" >&2; exit 1; }
    fi
    local work=$cache/qt-build-$qt_version-r$recipe
    rm -rf "$work"
    echo "Building Qt $qt_version for Windows once (about 30 minutes on two cores); it is kept in $qt"
    # OpenGL off as configure's -no-opengl does it (INPUT_opengl), or the
    # Windows plugin still wants dynamic GL. Debian's source has no wintab
    # headers: no tablet events.
    cmake -S "$src" -B "$work" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$qt" \
        -DBUILD_SHARED_LIBS=OFF -DQT_QMAKE_TARGET_MKSPEC=win32-g++ \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_dbus=OFF -DFEATURE_concurrent=OFF \
        -DFEATURE_xml=OFF -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_tabletevent=OFF \
        -DFEATURE_vulkan=OFF -DFEATURE_zstd=OFF -DFEATURE_icu=OFF -DFEATURE_openssl=OFF \
        -DFEATURE_static_runtime=ON >"$work.log" 2>&1 || { tail -40 "$work.log"; exit 1; }
    cmake --build "$work" --parallel "$(nproc)" >>"$work.log" 2>&1 || { tail -40 "$work.log"; exit 1; }
    cmake --install "$work" >>"$work.log" 2>&1 || { tail -40 "$work.log"; exit 1; }
    touch "$qt/.complete"
    rm -rf "$work"
}
[ -f "$qt/.complete" ] || build_qt

# The icon is made on this machine by the Linux build's icon tool.
if [ -f build/CMakeCache.txt ]; then
    cmake --build build --target make_icon >/dev/null
else
    bash scripts/build.sh release --target make_icon >/dev/null
fi
mkdir -p "$dir"
icon=$(cd "$dir" && pwd)/peer-a.ico
build/packaging/make_icon --ico assets/logo.jpg "$icon"

# The windows preset (CMakePresets.json) holds the rest of the configuration.
cmake --preset windows -B "$dir" -DPEERA_QT_PREFIX="$qt" -DPEERA_WINDOWS_ICON="$icon" "$@" \
    >"$dir/configure.log" || { tail -30 "$dir/configure.log"; exit 1; }
cmake --build "$dir" --parallel "$(nproc)"

# Self-contained: every DLL that the programs import is one of Windows' own.
bash scripts/check-windows-imports.sh "$dir/peer_a.exe" "$dir/peer_a.com" "$dir/peer-a-station-simulator.exe"

(cd "$dir" && cpack -G "NSIS;ZIP" >/dev/null)
ls "$dir"/peer-a-*-win64.*
