#!/usr/bin/env bash
# The Windows build's window under Wine at 100, 125, 150 and 200 % (LogPixels
# 96, 120, 144 and 192) on a 1366 x 768 screen with a task bar's worth (48
# pixels at 100 %, scaled) taken from the free area: at 100 % it is the
# layout's 599 x 595; at every scale it lies within the free area, is whole
# in its first view (the layout's shape, nothing of it scrolled away, and at
# least its size at 96 dpi), and a click where EXIT stands in the layout
# ends it.
# Run under xvfb-run with a 1366x768 screen and -noreset (the task bar is a
# property of the root window, which a reset would clear), WINEPREFIX set.
# Usage: tests/wine/scaled.sh BUILD-DIR
# Prints a PASS or FAIL line for each scale.
set -uo pipefail
dir=$1
screen_width=1366
screen_height=768
trap 'wine reg add "HKCU\Control Panel\Desktop" /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1; wineserver -k 2>/dev/null' EXIT
wine reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /d windows /f >/dev/null 2>&1

# EXIT's centre in the layout, as a fraction of the client area (twips).
exit_x='(6840 + 1935 / 2) / 8985'
exit_y='(8040 + 615 / 2) / 8925'

for dpi in 96 120 144 192; do
    label="Wine at $((dpi * 100 / 96)) % (LogPixels $dpi) on ${screen_width}x${screen_height}"
    free_height=$((screen_height - 48 * dpi / 96))
    # The task bar: the free area as a desktop sets it, which Wine takes as Windows' work area.
    xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA "0, 0, $screen_width, $free_height"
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
    info=$(xwininfo -id "$window")
    X=$(awk '/Absolute upper-left X:/ { print $4 }' <<<"$info")
    Y=$(awk '/Absolute upper-left Y:/ { print $4 }' <<<"$info")
    WIDTH=$(awk '/Width:/ { print $2 }' <<<"$info")
    HEIGHT=$(awk '/Height:/ { print $2 }' <<<"$info")
    # With no window manager Wine's X window is the client area: the window less its frame.
    client=${WIDTH}x$HEIGHT
    fault=
    if ((X < 0 || Y < 0 || X + WIDTH > screen_width || Y + HEIGHT > free_height)); then
        fault="the window ${WIDTH}x${HEIGHT} at $X,$Y is not within the free area ${screen_width}x$free_height"
    elif [ "$dpi" = 96 ] && [ "$client" != 599x595 ]; then
        fault="the window is $client, not the layout's 599x595"
    elif ((WIDTH < 598 || HEIGHT < 594)); then
        fault="the client area $client is smaller than the layout at 96 dpi"
    elif ((WIDTH * 595 - HEIGHT * 599 > 3 * 599 || HEIGHT * 599 - WIDTH * 595 > 3 * 599)); then
        # Whole, the window has the layout's shape; cut, a scroll bar and what it leaves out change it.
        fault="the client area $client is not the layout's shape (599:595): part of it is scrolled away"
    else
        cx=$((X + $(python3 -c "print(round($WIDTH * $exit_x))")))
        cy=$((Y + $(python3 -c "print(round($HEIGHT * $exit_y))")))
        xdotool mousemove "$cx" "$cy" click 1
        for _ in $(seq 40); do kill -0 $peer 2>/dev/null || break; sleep 0.25; done
        kill -0 $peer 2>/dev/null && fault="a click where EXIT stands ($cx,$cy) did not end it"
    fi
    # Wine's windows do not end on an X close request: the program is ended.
    kill $peer 2>/dev/null
    wait $peer 2>/dev/null
    if [ -n "$fault" ]; then
        echo "FAIL  $label: $fault"
    else
        echo "PASS  $label: the window ${WIDTH}x${HEIGHT} at $X,$Y lies within the free area, whole ($client), and EXIT ended it"
    fi
done
