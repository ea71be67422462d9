# Sourced by the installer tests: puts a recording netsh.exe (recording_netsh.c)
# in the Wine prefix in place of Wine's own, which does nothing, so that a test
# can read what an installer asked the firewall for; the prefix gets its own
# back when the test ends (netsh_restore).
netsh_calls=$WINEPREFIX/drive_c/netsh-calls.txt
netsh_system=$WINEPREFIX/drive_c/windows/system32/netsh.exe
netsh_kept=$(mktemp)

netsh_record() {
    cp "$netsh_system" "$netsh_kept" &&
        x86_64-w64-mingw32-gcc-posix -O2 -o "$netsh_system" "$(dirname "${BASH_SOURCE[0]}")/recording_netsh.c" &&
        wine reg add 'HKCU\Software\Wine\DllOverrides' /v netsh.exe /d native /f >/dev/null 2>&1 &&
        rm -f "$netsh_calls"
}
# The calls since the last look, one per line, without the program's path;
# the record is emptied.
netsh_calls() {
    [ -f "$netsh_calls" ] && sed -e 's/\r$//' -e 's/^"\{0,1\}[^ ]*netsh\(\.exe\)\{0,1\}"\{0,1\} //' "$netsh_calls"
    rm -f "$netsh_calls"
}
netsh_restore() {
    [ -s "$netsh_kept" ] && cp "$netsh_kept" "$netsh_system"
    wine reg delete 'HKCU\Software\Wine\DllOverrides' /v netsh.exe /f >/dev/null 2>&1
    rm -f "$netsh_kept" "$netsh_calls"
}
# What both installers must ask for: a rule for each program, inbound UDP
# to port 50001 on every profile, each cleared first; on uninstall, both gone.
netsh_expected_install() {
    local folder=$1 program
    for program in peer_a.exe peer_a.com; do
        echo "advfirewall firewall delete rule name=\"peer A replies ($program)\""
        echo "advfirewall firewall add rule dir=in action=allow protocol=UDP localport=50001 profile=domain,private,public name=\"peer A replies ($program)\" program=\"$folder\\$program\""
    done
}
netsh_expected_uninstall() {
    echo 'advfirewall firewall delete rule name="peer A replies (peer_a.exe)"'
    echo 'advfirewall firewall delete rule name="peer A replies (peer_a.com)"'
}
