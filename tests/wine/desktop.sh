# Sourced by the installer tests that run under xvfb-run: peer A's window on
# that display, as a user meets it, and the command window a user opens.

# A wineserver started without this display would keep windows off it.
wineserver -k 2>/dev/null
wine reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /d windows /f >/dev/null 2>&1

# The window's title, searched for until it shows or 60 s pass.
window_shows() {
    for _ in $(seq 120); do
        xdotool search --onlyvisible --name '^peer A$' >/dev/null 2>&1 && return 0
        sleep 0.5
    done
    return 1
}
# Wine's windows do not end on an X close request, and a program started as
# the shell starts it is no child of this script: Wine is ended, and starts
# again with the next command.
close_windows() {
    wineserver -k 2>/dev/null
    for _ in $(seq 40); do xdotool search --onlyvisible --name '^peer A$' >/dev/null 2>&1 || return 0; sleep 0.25; done
    return 1
}
# What a new command window in C:\ says to "peer_a --version", and its errorlevel.
version_from_new_cmd() { timeout 60 wine cmd /c 'cd /d C:\ && peer_a --version & echo errorlevel=%errorlevel%' 2>/dev/null | tr -d '\r'; }
