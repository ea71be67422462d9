#!/usr/bin/env bash
# Builds peer A for Windows (scripts/build-windows.sh), signed with a
# throwaway certificate, and tries it under Wine, headless: the suites of the
# code that is not the same on Windows (tests/CMakeLists.txt says which, and
# why), then the programs end to end (version, help, the query against the
# Linux station simulator, the window on a virtual X server), the signatures,
# notices and relink kit, and the installer and the MSI, silent, in and out.
# Prints its own "N passed, N failed" line.
# Usage: scripts/test-windows.sh [dir]
set -uo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-windows}
cant() { echo "$*" >&2; echo "windows: 0 passed, 1 failed"; exit 1; }
cache=${PEERA_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/peer-a}
# Scratch space of this run: the build's log, what is unpacked.
signing=${PEERA_WINDOWS_SCRATCH:-$(mktemp -d)}
export PEERA_WINDOWS_SCRATCH=$signing
trap 'rm -rf "$signing"' EXIT
mkdir -p "$cache"
# What runs share in the cache (the certificate, the pristine prefix) is
# made by one run at a time.
exec 9>"$cache/test-windows.lock"
# Built and signed as an organisation signs it, with a throwaway certificate
# made here once and kept for a month: every program, installer and MSI must
# carry its signature, and packages whose inputs did not change are kept.
certificate=$cache/test-signing
flock 9
if ! openssl x509 -checkend 86400 -noout -in "$certificate/ca.pem" >/dev/null 2>&1; then
    rm -rf "$certificate" && mkdir -p "$certificate" &&
        openssl req -x509 -newkey rsa:2048 -nodes -keyout "$certificate/key.pem" -out "$certificate/ca.pem" -days 30 \
            -subj "/CN=peer A test signing" -addext "extendedKeyUsage=codeSigning" 2>/dev/null &&
        openssl rand -hex 16 >"$certificate/password" &&
        openssl pkcs12 -export -inkey "$certificate/key.pem" -in "$certificate/ca.pem" -out "$certificate/sign.pfx" \
            -passout "file:$certificate/password" || cant "the test certificate could not be made"
fi
flock -u 9
export PEERA_SIGN_PFX=$certificate/sign.pfx PEERA_SIGN_PASSWORD_FILE=$certificate/password
export PEERA_TEST_SIGNING_CA=$certificate/ca.pem
if [ "${PEERA_WINDOWS_RUN:-}" != isolated ]; then
    bash scripts/build-windows.sh "$dir" 2>&1 | tee "$signing/build.log" || cant "the Windows build failed"
    bash scripts/setup.sh wine wine64 xdotool xclip || cant "Wine could not be installed"
    # The Linux tree of this run is built already; configured here only when alone.
    if [ -f build/CMakeCache.txt ]; then
        cmake --build build --target station_simulator >/dev/null || cant "the Linux simulator did not build"
    else
        bash scripts/build.sh release --target station_simulator >/dev/null || cant "the Linux simulator did not build"
    fi
    # The rest in a network namespace and mounts of its own where they can
    # be made (as root): the suites' fixed ports and the Wine prefix are this
    # run's alone, so that two runs, or a run beside other Wine programs,
    # keep apart.
    if [ "$(id -u)" = 0 ] && unshare -n -m true 2>/dev/null; then
        PEERA_WINDOWS_RUN=isolated exec unshare -n -m --propagation private \
            bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
    fi
    echo "NOTE: no network namespace here: the Windows step shares this machine's ports with whatever runs beside it"
fi

# A Wine prefix of this run's own, from a pristine one made once for this
# Wine: laid over it where mounts are this run's (nothing is copied), copied
# elsewhere. Only this prefix's Wine server is ever ended.
wine_version=$(wine --version 2>/dev/null | tr -c 'A-Za-z0-9.' '-' | sed 's/-*$//')
pristine=$cache/wine-prefix-pristine-$wine_version
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
flock 9
if [ ! -f "$pristine/.complete" ]; then
    rm -rf "$pristine"
    WINEPREFIX=$pristine wineboot -i >/dev/null 2>&1 && WINEPREFIX=$pristine wineserver -w &&
        touch "$pristine/.complete" || cant "no Wine prefix could be made"
fi
flock -u 9
run=$(mktemp -d)
mkdir -p "$run/upper" "$run/work" "$run/prefix"
if [ "${PEERA_WINDOWS_RUN:-}" != isolated ] ||
    ! mount -t overlay overlay -o "lowerdir=$pristine,upperdir=$run/upper,workdir=$run/work" "$run/prefix" 2>/dev/null; then
    cp -a "$pristine/." "$run/prefix/" || cant "the Wine prefix could not be copied"
fi
export WINEPREFIX=$run/prefix
# One Wine server for the headless part: every suite and program below joins
# it, where each would otherwise start one and wait for it to end. (The
# window scripts further down restart Wine on purpose: on their display, at
# each scale, to close windows.)
wineserver -p
trap 'wineserver -k 2>/dev/null; wineserver -w 2>/dev/null; umount "$run/prefix" 2>/dev/null; rm -rf "${station_log:-}" "$signing" "$run"' EXIT
# Wine does not hand QT_* variables on to Windows programs: the platform is
# set in the prefix's own environment, for the suites and what they start.
wine reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /d offscreen /f >/dev/null 2>&1
passed=0
failed=0
pass() { passed=$((passed + 1)); echo "PASS  $*"; }
fail() { failed=$((failed + 1)); echo "FAIL  $*"; }

# The suites, under Wine (the tree's emulator), side by side where their
# ports allow.
ctest_out=$(ctest --preset windows --test-dir "$dir" -j "$(nproc)" 2>&1)
mapfile -t suites < <(ctest --test-dir "$dir" -N | sed -n 's/^ *Test *#[0-9]*: //p')
[ ${#suites[@]} -gt 0 ] || fail "no suites were found in $dir"
for name in "${suites[@]}"; do
    log="$dir/tests/$name.log"
    totals=$(grep -a '^Totals' "$log" 2>/dev/null | tr -d '\r')
    if grep -q -E "Test +#[0-9]+: $name \.+ +Passed" <<<"$ctest_out"; then
        pass "$name ($totals)"
    else
        fail "$name: $(grep -E "Test +#[0-9]+: $name " <<<"$ctest_out" | sed 's/.*  //')"
        grep -a -E '^(FAIL|   Loc|Totals)' "$log" 2>/dev/null | tr -d '\r' | head -20
    fi
done

# The programs themselves, as a console and a monitoring agent run them.
project_version=$(sed -n 's/^project(peer_a VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
qt_prefix=$(sed -n 's/^PEERA_QT_PREFIX:[A-Z]*=//p' "$dir/CMakeCache.txt")
qt_version=$(sed -n 's/^set(PACKAGE_VERSION "\([0-9.]*\)")$/\1/p' "$qt_prefix/lib/cmake/Qt6Core/Qt6CoreConfigVersionImpl.cmake")
# The version, and the Qt linked in with its licence.
version_says() {
    [[ $1 == "peer A $project_version"$'\n'"Qt $qt_version, used under the GNU LGPL version 3 (LGPL-3.0-only): see THIRD-PARTY-NOTICES.txt" ]]
}
version=$(wine "$dir/peer_a.com" --version 2>/dev/null | tr -d '\r')
version_says "$version" && pass "peer_a.com --version: $(tr '\n' ' ' <<<"$version")" || fail "peer_a.com --version said: $version"
# Read whole before it is looked at: grep -q would close the pipe early.
help=$(wine "$dir/peer_a.exe" --help 2>/dev/null | tr -d '\r')
grep -q "^Usage: peer_a" <<<"$help" && pass "peer_a.exe --help to a pipe" || fail "peer_a.exe --help to a pipe"
station_log=$(mktemp)
build/station/peer-a-station-simulator --address 127.0.0.1 >"$station_log" 2>&1 &
simulator=$!
for _ in $(seq 50); do grep -q listening "$station_log" && break; sleep 0.1; done
out=$(timeout 60 wine "$dir/peer_a.com" --query 127.0.0.1 --format nagios --timeout 5 2>/dev/null | tr -d '\r')
status=$?
[[ $status -eq 0 && $out == "SOH OK - 11 fields from 127.0.0.1 in "* ]] \
    && pass "peer_a.com --query against the simulator: $(head -n 1 <<<"$out")" \
    || fail "--query: status $status, said: $out"
# A fleet from standard input: the simulator, and a line that cannot be asked.
out=$(printf '127.0.0.1 simulator\n300.1.2.3\n' |
    timeout 60 wine "$dir/peer_a.com" --query --stations - --format nagios -t 5 2>/dev/null | tr -d '\r')
status=$?
kill $simulator 2>/dev/null
[[ $status -eq 3 && $out == "SOH UNKNOWN - 1 of 2 stations: 1 unknown | "* && $out == *$'\nsimulator: OK - 11 fields'* ]] \
    && pass "peer_a.com --query --stations -: $(head -n 1 <<<"$out" | cut -c1-60)..." \
    || fail "--query --stations -: status $status, said: $out"

# What the build hands out: signed with the organisation's certificate (and
# only a line to say so when none is given, the password never shown), the
# notices in the zip, and an installer of our own look.
packed=$signing/zip
unzip -q -d "$packed" "$dir/peer-a-$project_version-win64.zip"
unsigned=""
for file in "$packed"/*/peer_a.exe "$packed"/*/peer_a.com "$packed"/*/peer-a-station-simulator.exe \
    "$dir/peer-a-$project_version-win64.exe" "$dir/peer-a-$project_version-win64.msi"; do
    osslsigncode verify -CAfile "$PEERA_TEST_SIGNING_CA" -in "$file" >/dev/null 2>&1 || unsigned+=" $(basename "$file")"
done
[ -z "$unsigned" ] && pass "signed, and verified against the certificate: the programs in the zip, the installer and the MSI" \
    || fail "not signed:$unsigned"
grep -q "^Signing with $PEERA_SIGN_PFX" "$signing/build.log" && ! grep -qF "$(cat "$PEERA_SIGN_PASSWORD_FILE")" "$signing/build.log" \
    && pass "the build said it signs, and never showed the password" || fail "the build's log: signing not said, or the password shown"
unsigned_status=$(env -u PEERA_SIGN_PFX -u PEERA_SIGN_PASSWORD_FILE bash scripts/sign-windows.sh --status)
[[ $(wc -l <<<"$unsigned_status") -eq 1 && $unsigned_status == "Not signed: "* ]] \
    && pass "without a certificate the build says, in one line: $unsigned_status" || fail "without a certificate: '$unsigned_status'"
notices=$(ls "$packed"/*/THIRD-PARTY-NOTICES.txt 2>/dev/null)
missing=""
for part in "GNU LESSER GENERAL PUBLIC LICENSE" "GNU GENERAL PUBLIC LICENSE" "FreeType" "HarfBuzz" "LibPNG" "PCRE2" \
    "Data Compression Library (zlib)" "MD4C" "LibJPEG-turbo" "MinGW-w64"; do
    [ -n "$notices" ] && grep -q -F "$part" "$notices" || missing+=" $part"
done
[ -z "$missing" ] && pass "the zip holds THIRD-PARTY-NOTICES.txt ($(wc -c <"$notices") bytes): Qt's LGPL and the bundled libraries" \
    || fail "the zip's notices lack:$missing"
nsis_script=$dir/_CPack_Packages/win64/NSIS/project.nsi
[[ $(head -n 1 "$packed"/*/LICENSE.txt | tr -d '\r') == "peer A $project_version" ]] &&
    grep -q "^BrandingText \"peer A $project_version\"" "$nsis_script" && grep -q 'MUI_FINISHPAGE_RUN ' "$nsis_script" \
    && pass "the installer: a plain licence, \"peer A $project_version\" at its foot, \"Run peer A\" on its last page" \
    || fail "the installer's licence, footer or last page is not ours"
described=$(strings -e l "$dir/peer-a-$project_version-win64.exe" | sed -n '/^ProductName$/{n;p;q}')
publisher=$(strings -e l "$dir/peer-a-$project_version-win64.exe" | sed -n '/^CompanyName$/{n;p;q}')
[[ $described == "peer A" && $publisher == "peer A" ]] \
    && pass "the installer carries a version resource: product \"$described\", publisher \"$publisher\"" \
    || fail "the installer's version resource: product '$described', publisher '$publisher'"

# The relink kit, used as the LGPL means it to be: peer A relinked against a
# Qt (here the cached one) runs, and names that Qt.
kit=$signing/kit
mkdir -p "$kit"
if unzip -q -d "$kit" "$dir/peer-a-$project_version-relink-kit.zip" &&
    (cd "$kit"/peer-a-*-relink-kit && QT=$qt_prefix sh relink.sh >"$signing/relink.log" 2>&1); then
    relinked=$(wine "$kit"/peer-a-*-relink-kit/peer_a.com --version 2>/dev/null | tr -d '\r')
    version_says "$relinked" && [ -f "$kit"/peer-a-*-relink-kit/peer_a.exe ] \
        && pass "relinked from the kit against $qt_prefix: peer_a.com --version says $(tr '\n' ' ' <<<"$relinked" | cut -c1-40)..." \
        || fail "the relinked peer_a.com --version said: $relinked"
else
    fail "relinking from the kit failed: $(tail -5 "$signing/relink.log" 2>/dev/null)"
fi

# The window, clicked and read as an operator does, on a virtual X server.
if line=$(xvfb-run -a -s "-screen 0 1024x768x24" bash tests/wine/window.sh "$dir" \
    build/station/peer-a-station-simulator 2>&1 | tail -n 1); [[ $line == "window: "* ]]; then
    pass "$line"
else
    fail "the window under Xvfb: $line"
fi
wine reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /d offscreen /f >/dev/null 2>&1

# The window at Windows' usual scales, the installer as a new user meets it
# (Start-menu shortcut, PATH, peer_a.com from Explorer, firewall rules,
# uninstaller) and the MSI as central deployment runs it, each on a
# laptop-sized virtual X server.
for script in scaled installer msi; do
    while IFS= read -r line; do
        case $line in
            PASS*) pass "${line#PASS  }" ;;
            FAIL*) fail "${line#FAIL  }" ;;
            *) echo "      $line" ;;
        esac
    done < <(xvfb-run -a -s "-screen 0 1366x768x24 -noreset" bash "tests/wine/$script.sh" "$dir" 2>&1)
done
wine reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /d offscreen /f >/dev/null 2>&1

# Explorer tells the two programs apart by their descriptions; the icon has
# every size Windows asks for at 100 to 200 %.
for program in "peer_a.exe:peer A" "peer_a.com:peer A (console)"; do
    # The value that follows FileDescription in the version resource's strings.
    description=$(strings -e l "$dir/${program%%:*}" | sed -n '/^FileDescription$/{n;p;q}')
    [ "$description" = "${program#*:}" ] \
        && pass "${program%%:*} is described as \"$description\"" \
        || fail "${program%%:*} is described as \"$description\", not \"${program#*:}\""
done
ico_sizes=$(python3 -c 'import struct, sys
data = open(sys.argv[1], "rb").read()
count = struct.unpack_from("<H", data, 4)[0]
print(" ".join(str(data[6 + 16 * i] or 256) for i in range(count)))' "$dir/peer-a.ico")
[ "$ico_sizes" = "$(build/packaging/make_icon --sizes | tr '\n' ' ' | sed 's/ $//')" ] \
    && [[ " $ico_sizes " == *" 16 20 "*" 24 32 40 48 64 "*" 256 "* ]] \
    && pass "the icon holds $ico_sizes px" || fail "the icon holds $ico_sizes px"

echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
