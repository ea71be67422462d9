#!/usr/bin/env bash
# Cross-builds peer A for 64-bit Windows on Debian, in build-windows/ (or the
# folder given): peer_a.exe, peer_a.com and the station simulator; the NSIS
# installer, the MSI and the portable zip, each with the third-party notices;
# and the relink kit that the LGPL asks for, beside them.
#
# It installs what it needs from Debian (the MinGW-w64 compiler, NSIS,
# msitools, osslsigncode, the source of Debian's Qt), builds a static Qt for
# Windows once and keeps it under a versioned folder of the cache
# (PEERA_WINDOWS_CACHE, by default ~/.cache/peer-a), which later runs reuse.
# With PEERA_SIGN_PFX and PEERA_SIGN_PASSWORD_FILE set, the programs, the
# installer, its uninstaller and the MSI are signed (scripts/sign-windows.sh).
# Usage: scripts/build-windows.sh [dir] [-Dcmake-option ...]
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
source scripts/progress.sh
dir=${1:-build-windows}
shift || true

bash scripts/setup.sh g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 nsis ninja-build zip dpkg-dev \
    qt6-base-dev-tools perl python3 wixl msitools osslsigncode

# The Qt that peer A is built against: Debian's own source, configured for a
# static Windows build of Core, Gui, Widgets, Network and Test. Bump the
# recipe number whenever the configuration below changes.
source scripts/qt-source.sh
recipe=1
qt=$cache/qt-$qt_version-win64-static-r$recipe

# How Qt is configured; the relink kit's README repeats it.
qt_options=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DQT_QMAKE_TARGET_MKSPEC=win32-g++
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_dbus=OFF -DFEATURE_concurrent=OFF
    -DFEATURE_xml=OFF -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_tabletevent=OFF
    -DFEATURE_vulkan=OFF -DFEATURE_zstd=OFF -DFEATURE_icu=OFF -DFEATURE_openssl=OFF
    -DFEATURE_static_runtime=ON)

build_qt() {
    local work=$cache/qt-build-$qt_version-r$recipe
    rm -rf "$work"
    echo "Building Qt $qt_version for Windows once (about 30 minutes on two cores); it is kept in $qt"
    # OpenGL off as configure's -no-opengl does it (INPUT_opengl), or the
    # Windows plugin still wants dynamic GL. Debian's source has no wintab
    # headers: no tablet events.
    : >"$work.log"
    with_progress "configuring Qt $qt_version for Windows" "$work.log" cmake -S "$src" -B "$work" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DCMAKE_INSTALL_PREFIX="$qt" "${qt_options[@]}" || exit 1
    with_progress "building Qt $qt_version for Windows" "$work.log" cmake --build "$work" --parallel "$(nproc)" || exit 1
    with_progress "installing Qt $qt_version for Windows" "$work.log" cmake --install "$work" || exit 1
    touch "$qt/.complete"
    rm -rf "$work"
}
qt_source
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
cmake --preset windows -B "$dir" -DPEERA_QT_PREFIX="$qt" -DPEERA_QT_SOURCE="$src" -DPEERA_WINDOWS_ICON="$icon" "$@" \
    >"$dir/configure.log" || { tail -30 "$dir/configure.log"; exit 1; }
cmake --build "$dir" --parallel "$(nproc)"

# Self-contained: every DLL that the programs import is one of Windows' own.
bash scripts/check-windows-imports.sh "$dir/peer_a.exe" "$dir/peer_a.com" "$dir/peer-a-station-simulator.exe"

bash scripts/sign-windows.sh --status
version=$(sed -n 's/^project(peer_a VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# The packages are made again only when what goes into them changed: the
# programs, the icon, the packaging files, the version, the certificate.
packages=("$dir/peer-a-$version-win64.exe" "$dir/peer-a-$version-win64.zip" "$dir/peer-a-$version-win64.msi"
    "$dir/peer-a-$version-relink-kit.zip")
stamp=$({
    sha256sum "$dir/peer_a.exe" "$dir/peer_a.com" "$dir/peer-a-station-simulator.exe" "$icon" CMakeLists.txt \
        $(git ls-files packaging scripts/sign-windows.sh scripts/build-windows.sh 2>/dev/null)
    [ -n "${PEERA_SIGN_PFX:-}" ] && sha256sum "$PEERA_SIGN_PFX"
    echo "${PEERA_SIGN_TIMESTAMP_URL:-}"
} 2>/dev/null | sha256sum | cut -d' ' -f1)
unchanged=yes
[ "$(cat "$dir/packages.stamp" 2>/dev/null)" = "$stamp" ] || unchanged=no
for package in "${packages[@]}"; do
    [ -f "$package" ] || unchanged=no
done
if [ $unchanged = yes ]; then
    echo "Packages: nothing that goes into them changed; kept as they are"
    ls "${packages[@]}"
    exit 0
fi
rm -f "$dir/packages.stamp"
(cd "$dir" && cpack -G "NSIS;ZIP" >/dev/null)
# The MSI, from the tree as it installs (stripped, and signed when a
# certificate is given), and signed itself.
rm -rf "$dir/msi-tree"
cmake --install "$dir" --prefix "$dir/msi-tree" --strip >/dev/null
python3 packaging/windows/msi.py --tree "$dir/msi-tree" --version "$version" --icon "$icon" \
    --output "$dir/peer-a-$version-win64.msi"
bash scripts/sign-windows.sh "$dir/peer-a-$version-win64.msi"
python3 packaging/windows/relink_kit.py --build "$dir" --qt "$qt" --version "$version" \
    --qt-source "$(basename "$src")" --qt-configuration "${qt_options[*]}" --output "$dir/peer-a-$version-relink-kit.zip"
echo "$stamp" >"$dir/packages.stamp"
ls "$dir"/peer-a-"$version"-*