#!/usr/bin/env bash
# The MSI under Wine, as central deployment uses it: msiexec /i /qn installs
# per machine (the programs, the notices, the Start-menu entry, an Apps entry
# with the version and icon, the folder on PATH, the firewall rules), the
# Start-menu entry brings up the window, peer_a runs by name from a new
# command window elsewhere, a newer version replaces it, and msiexec /x /qn
# leaves nothing behind.
# Usage (under xvfb-run, WINEPREFIX set): tests/wine/msi.sh BUILD-DIR
# Prints a PASS or FAIL line for each check.
set -uo pipefail
dir=$1
version=$(sed -n 's/^project(peer_a VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
msi=$dir/peer-a-$version-win64.msi
folder='C:\Program Files\peer A'
target="$WINEPREFIX/drive_c/Program Files/peer A"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
pass() { echo "PASS  $*"; }
fail() { echo "FAIL  $*"; }
path_before=""
source "$(dirname "$0")/desktop.sh"
source "$(dirname "$0")/netsh_recorder.sh"
netsh_record || { fail "the recording netsh.exe could not be put in place"; exit 0; }
work=$(mktemp -d)
trap 'netsh_restore; restore_path; rm -rf "$work"; wineserver -k 2>/dev/null' EXIT

# The products Windows Installer has in Apps, as "name version" lines.
products() {
    local key
    for key in $(wine reg query "$uninstall_key" 2>/dev/null | tr -d '\r' | grep -o '{[0-9A-F-]*}$'); do
        wine reg query "$uninstall_key\\$key" 2>/dev/null | tr -d '\r' |
            awk '$1 == "DisplayName" { $1 = $2 = ""; name = substr($0, 3) } $1 == "DisplayVersion" { v = $3 }
                 END { print name, v }'
    done
}
# The icon that Apps shows for an MSI product: kept by Windows Installer.
product_icon() {
    local icon
    icon=$(wine reg query 'HKLM\Software\Classes\Installer\Products' /s 2>/dev/null | tr -d '\r' |
        sed -n 's/.*ProductIcon *REG_SZ *\(.*peer_a\.ico\)$/\1/p' | head -n 1)
    [ -n "$icon" ] && [ -f "$(winepath -u "$icon" 2>/dev/null)" ] && echo "$icon"
}
restore_path() {
    [ -n "$path_before" ] && wine reg add 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' \
        /v PATH /t REG_EXPAND_SZ /d "$path_before" /f >/dev/null 2>&1
}
menu_entry() { find "$WINEPREFIX/drive_c" -path '*Start Menu/Programs/peer A/peer A.lnk' 2>/dev/null; }
system_path() {
    wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v PATH 2>/dev/null |
        tr -d '\r' | sed -n 's/.*REG_[A-Z_]*SZ *//p'
}

# Wine leaves PATH's separator behind when it takes the folder off again:
# the prefix gets its PATH back as it was when the test ends.
path_before=$(system_path)
[ -f "$msi" ] || { fail "no MSI was built ($msi)"; exit 0; }
if ! timeout 300 wine msiexec /i "$msi" /qn >/dev/null 2>&1; then
    fail "msiexec /i $(basename "$msi") /qn failed"
    exit 0
fi
files=$(cd "$target" 2>/dev/null && ls | tr '\n' ' ')
[[ -f "$target/peer_a.exe" && -f "$target/peer_a.com" && -f "$target/peer-a-station-simulator.exe" &&
    -f "$target/THIRD-PARTY-NOTICES.txt" && -f "$target/docs/operators.md" && -n "$(menu_entry)" ]] \
    && pass "msiexec /i /qn: $files and a Start-menu entry" \
    || fail "msiexec /i /qn installed: $files; menu entry: '$(menu_entry)'"
apps=$(products)
icon=$(product_icon)
[[ $apps == *"peer A $version"* && -n $icon ]] && pass "an Apps entry: $apps, its icon $icon" \
    || fail "Apps entries: '$apps', icon '$icon'"
# The Start-menu entry, started as the shell starts it.
entry=$(menu_entry)
if [ -n "$entry" ] && (cd "$(dirname "$entry")" && wine start 'peer A.lnk' >/dev/null 2>&1) && window_shows; then
    close_windows && pass "the MSI's Start-menu shortcut starts peer A: its window came up" \
        || fail "the window from the MSI's Start-menu shortcut did not close"
else
    fail "the MSI's Start-menu shortcut did not bring up the window ('$entry')"
fi
after=$(version_from_new_cmd)
[[ $after == *"peer A $version"*"errorlevel=0"* ]] \
    && pass "peer_a --version in a new cmd in C:\\ after the MSI: '$(tr '\n' ' ' <<<"$after" | cut -c1-60)...'" \
    || fail "peer_a --version in a new cmd in C:\\ after the MSI said '$after'"
calls=$(netsh_calls)
[ "$calls" = "$(netsh_expected_install "$folder")" ] \
    && pass "the MSI asked the firewall for: $(grep -c ' add rule ' <<<"$calls") rules, inbound UDP 50001 for peer_a.exe and peer_a.com" \
    || fail "the MSI asked the firewall for: '$calls'"

# A newer version, with the same upgrade code, replaces this one.
newer=$work/peer-a-newer.msi
python3 packaging/windows/msi.py --tree "$dir/msi-tree" --version "$version.99" --icon "$dir/peer-a.ico" \
    --output "$newer" >/dev/null
timeout 300 wine msiexec /i "$newer" /qn >/dev/null 2>&1
apps=$(products)
[[ $(grep -c 'peer A' <<<"$apps") -eq 1 && $apps == *"peer A $version.99"* && -f "$target/peer_a.exe" ]] \
    && pass "version $version.99 replaced $version: Apps holds '$apps'" || fail "after the upgrade Apps holds '$apps'"
netsh_calls >/dev/null

timeout 300 wine msiexec /x "$newer" /qn >/dev/null 2>&1
gone=$(version_from_new_cmd)
path_after=$(system_path)
[[ ! -e $target && -z "$(menu_entry)" && -z "$(products | grep 'peer A')" && $gone != *"peer A $version"*
    && $(sed 's/;*$//' <<<"$path_after") == "$(sed 's/;*$//' <<<"$path_before")" ]] \
    && pass "msiexec /x /qn removed the programs, the menu entry, the Apps entry and the PATH entry" \
    || fail "msiexec /x /qn left: $(ls "$target" 2>&1 | tr '\n' ' '); menu '$(menu_entry)'; Apps '$(products)'; PATH '$path_after'; new cmd said '$gone'"
calls=$(netsh_calls)
[ "$calls" = "$(netsh_expected_uninstall)" ] \
    && pass "msiexec /x took both firewall rules away" || fail "msiexec /x asked the firewall for: '$calls'"
