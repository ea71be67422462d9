#!/usr/bin/env bash
# The Windows build's window under Wine at 100, 125 and 150 % (LogPixels 96,
# 120 and 144) on a 1366 x 768 screen: at 100 % it is the layout's 599 x 595,
# at every scale it lies within the screen. Run under xvfb-run with a
# 1366x768 screen, WINEPREFIX set.
# Usage: tests/wine/scaled.sh BUILD-DIR
# Prints a PASS or FAIL line for each scale.
set -uo pipefail
dir=$1
screen_width=1366
screen_height=768
trap 'wine reg add "HKCU\Control Panel\Desktop" /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1; wineserver -k 2>/dev/null' EXIT
wine reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /d windows /f >/dev/null 2>&1

for dpi in 96 120 144; do
    label="Wine at $((dpi * 100 / 96)) % (LogPixels $dpi) on ${screen_width}x${screen_height}"
    wineserver -k 2>/dev/null
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
    wine "$dir/peer_a.exe" >/dev/null 2>&1 &
    peer=$!
    window=
    for _ in $(seq 120); do
        window=$(xdotool search --onlyvisible --name '^peer A$' 2>/dev/null | head -n 1)
        [ -n "$window" ] && break
        sleep 0.5
    done
    if [ -z "$window" ]; then
        echo "FAIL  $label: no window came up"
        kill $peer 2>/dev/null
        continue
    fi
    sleep 2 # placed and fitted as it settles
    eval "$(xdotool getwindowgeometry --shell "$window")"
    client=$(xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
    # Wine's windows do not end on an X close request: the program is ended.
    kill $peer 2>/dev/null
    wait $peer 2>/dev/null
    if ((X < 0 || Y < 0 || X + WIDTH > screen_width || Y + HEIGHT > screen_height)); then
        echo "FAIL  $label: the window ${WIDTH}x${HEIGHT} at $X,$Y is not within the screen"
    elif [ "$dpi" = 96 ] && [ "$client" != 599x595 ]; then
        echo "FAIL  $label: the window is $client, not the layout's 599x595"
    else
        echo "PASS  $label: the window ${WIDTH}x${HEIGHT} at $X,$Y lies within the screen"
    fi
done
