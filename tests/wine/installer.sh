#!/usr/bin/env bash
# The Windows installer under Wine, used as a new user uses it: a silent
# install (the programs, the notices, the firewall rules it asks for, an
# uninstaller with its own version resource and, when the build was signed,
# its signature), peer A started from its Start-menu shortcut (the window
# comes up), peer_a run by name from a new command window in another folder
# (the install folder is on PATH), peer_a.com double-clicked as from Explorer
# (the window, and no console left beside it), then the uninstaller: program,
# shortcut, PATH entry and firewall rules gone.
# Usage (under xvfb-run, WINEPREFIX set): tests/wine/installer.sh BUILD-DIR
# With PEERA_TEST_SIGNING_CA set (the certificate the build was signed
# with), the uninstaller's signature is verified against it.
# Prints a PASS or FAIL line for each check.
set -uo pipefail
dir=$1
version=$(sed -n 's/^project(peer_a VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
target="$WINEPREFIX/drive_c/peer-a-test"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/peer A"
pass() { echo "PASS  $*"; }
fail() { echo "FAIL  $*"; }
source "$(dirname "$0")/netsh_recorder.sh"
trap 'netsh_restore; wineserver -k 2>/dev/null' EXIT

source "$(dirname "$0")/desktop.sh"

installer=$(ls "$dir"/peer-a-*-win64.exe 2>/dev/null | head -n 1)
rm -rf "$target"
before=$(version_from_new_cmd)
netsh_record || fail "the recording netsh.exe could not be put in place"
if [ -z "$installer" ] || ! timeout 300 wine "$installer" /S '/D=C:\peer-a-test' >/dev/null 2>&1 \
    || [ ! -f "$target/peer_a.exe" ] || [ ! -f "$target/peer_a.com" ] || [ ! -f "$target/Uninstall.exe" ]; then
    fail "installer /S (${installer:-none built}): $(ls "$target" 2>/dev/null | tr '\n' ' ')"
    exit 0
fi
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\peer A' /v DisplayVersion 2>/dev/null |
    tr -d '\r' | grep -q "$version" \
    && pass "installer /S: $(cd "$target" && ls | tr '\n' ' '), an Apps entry with the version" \
    || fail "installer /S: no Apps entry with version $version"
[ -s "$target/THIRD-PARTY-NOTICES.txt" ] && grep -q "GNU LESSER GENERAL PUBLIC LICENSE" "$target/THIRD-PARTY-NOTICES.txt" \
    && pass "installer /S: THIRD-PARTY-NOTICES.txt with the LGPL's text" || fail "installer /S: no third-party notices"
calls=$(netsh_calls)
[ "$calls" = "$(netsh_expected_install 'C:\peer-a-test')" ] \
    && pass "the installer asked the firewall for: $(grep -c ' add rule ' <<<"$calls") rules, inbound UDP 50001 for peer_a.exe and peer_a.com" \
    || fail "the installer asked the firewall for: '$calls'"
# The uninstaller is written by the installer's build: its own version
# resource, and its signature when the build was signed.
described=$(strings -e l "$target/Uninstall.exe" | sed -n '/^ProductName$/{n;p;q}')
[ "$described" = "peer A" ] && pass "Uninstall.exe carries a version resource: ProductName \"$described\"" \
    || fail "Uninstall.exe's version resource names '$described'"
if [ -n "${PEERA_TEST_SIGNING_CA:-}" ]; then
    osslsigncode verify -CAfile "$PEERA_TEST_SIGNING_CA" -in "$target/Uninstall.exe" >/dev/null 2>&1 \
        && pass "Uninstall.exe is signed" || fail "Uninstall.exe is not signed"
fi

# The Start-menu entry, started as the shell starts it.
if [ -f "$menu/peer A.lnk" ] && (cd "$menu" && wine start 'peer A.lnk' >/dev/null 2>&1) && window_shows; then
    close_windows && pass "the Start-menu shortcut starts peer A: its window came up" \
        || fail "the window from the Start-menu shortcut did not close"
else
    fail "the Start-menu shortcut did not bring up the window ($(ls "$menu" 2>/dev/null | tr '\n' ' '))"
fi

# peer_a by name from a new command window elsewhere: before the install it was not found.
after=$(version_from_new_cmd)
[[ $before != *"peer A $version"* && $after == *"peer A $version"*"errorlevel=0"* ]] \
    && pass "peer_a --version in a new cmd in C:\\: before install '$(tr '\n' ' ' <<<"$before" | cut -c1-50)...', after '$(tr '\n' ' ' <<<"$after")'" \
    || fail "peer_a --version in a new cmd in C:\\: before '$before', after '$after'"

# peer_a.com opened as Explorer opens it, in a console of its own: the
# window as from peer_a.exe, and no console window beside it.
(cd "$target" && wine start peer_a.com >/dev/null 2>&1)
if window_shows; then
    sleep 2
    others=$(for w in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do xdotool getwindowname "$w"; done |
        grep -v '^peer A$' | tr '\n' '|')
    [ -z "$others" ] && pass "peer_a.com started as from Explorer: the window, no console beside it" \
        || fail "peer_a.com started as from Explorer left other windows open: $others"
    close_windows
else
    fail "peer_a.com started as from Explorer brought up no window"
fi

timeout 300 wine 'C:\peer-a-test\Uninstall.exe' /S >/dev/null 2>&1
for _ in $(seq 30); do [ -f "$target/peer_a.exe" ] || break; sleep 1; done
gone=$(version_from_new_cmd)
[ ! -f "$target/peer_a.exe" ] && [ ! -e "$menu" ] && [[ $gone != *"peer A $version"* ]] \
    && pass "uninstaller /S removed the program, its menu entry and its PATH entry" \
    || fail "uninstaller left something behind: $(ls "$target" "$menu" 2>&1 | tr '\n' ' '); new cmd said '$gone'"
calls=$(netsh_calls)
[ "$calls" = "$(netsh_expected_uninstall)" ] \
    && pass "the uninstaller took both firewall rules away" || fail "the uninstaller asked the firewall for: '$calls'"
