#!/usr/bin/env bash
# The Windows build's window under Wine on a virtual X server, used as an
# operator uses it: a click on SOH REQUEST sends the request to the Linux
# station simulator from port 50001, the reply's fields show in the list
# (selected and copied with the keyboard, read back from the clipboard),
# and a click on EXIT ends the program.
# Usage (under xvfb-run, WINEPREFIX set): tests/wine/window.sh BUILD-DIR SIMULATOR
# Prints one line saying what it saw; exits 0 when all of it happened.
set -uo pipefail
dir=$1
simulator=$2
work=$(mktemp -d)
trap 'kill $station 2>/dev/null; wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
say() { echo "$*"; }

# Centres of the controls in the window's layout (twips / 15).
request_button=(528 264)
reply_list=(312 404)
exit_button=(520 556)

# A wineserver started without this display would keep the window off it.
wineserver -k 2>/dev/null
wine reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /d windows /f >/dev/null 2>&1

"$simulator" --address 127.0.0.1 --log-requests >"$work/station.log" 2>&1 &
station=$!
for _ in $(seq 50); do grep -q listening "$work/station.log" && break; sleep 0.1; done
grep -q listening "$work/station.log" || { say "the station simulator did not start: $(cat "$work/station.log")"; exit 1; }

wine "$dir/peer_a.exe" >"$work/peer_a.log" 2>&1 &
peer=$!
window=
for _ in $(seq 120); do
    window=$(xdotool search --onlyvisible --name '^peer A$' 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    sleep 0.5
done
[ -n "$window" ] || { say "no window came up in 60 s"; exit 1; }
sleep 1 # let it finish drawing before the first click

xdotool mousemove --window "$window" "${request_button[@]}" click 1
for _ in $(seq 100); do grep -q "answered" "$work/station.log" && break; sleep 0.2; done
request=$(grep -m1 "answered" "$work/station.log")
[[ $request == *"from 127.0.0.1 port 50001" ]] || { say "the station heard: ${request:-no request}"; exit 1; }

xdotool mousemove --window "$window" "${reply_list[@]}" click 1
copied=
for _ in $(seq 20); do
    sleep 0.5
    xdotool key ctrl+a ctrl+c
    copied=$(timeout 5 xclip -o -selection clipboard 2>/dev/null | tr -d '\r')
    [[ $copied == *KD70* ]] && break
done
rows=$(printf '%s\n' "$copied" | wc -l)
[[ $rows -eq 11 && $(printf '%s\n' "$copied" | sed -n 2p) == KD70 ]] \
    || { say "the list held ${rows} rows: $(printf '%s' "$copied" | tr '\n' '|')"; exit 1; }

xdotool mousemove --window "$window" "${exit_button[@]}" click 1
for _ in $(seq 40); do kill -0 $peer 2>/dev/null || break; sleep 0.25; done
if kill -0 $peer 2>/dev/null; then
    say "EXIT did not end the program"
    exit 1
fi
wait $peer
status=$?
[ $status -eq 0 ] || { say "the program ended with status $status"; exit 1; }
say "window: the request went out from port 50001, the list showed the reply's 11 fields" \
    "($(printf '%s' "$copied" | tr '\n' '|')), EXIT ended it"
