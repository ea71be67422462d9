#!/usr/bin/env bash
# Makes docs/screenshot.png: runs peer A against the station simulator under
# a virtual X server, presses SOH REQUEST a few times and captures the window.
# Usage: scripts/screenshot.sh [out.png]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screenshot.png}
if [ -z "${SCREENSHOT_INNER:-}" ]; then
    bash scripts/setup.sh xdotool imagemagick
    bash scripts/build.sh --target peer_a station_simulator
    SCREENSHOT_INNER=1 exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$out"
fi

exec {from_simulator}< <(exec build/station/peer-a-station-simulator)
simulator=$!
build/peer_a &
program=$!
trap 'kill $program $simulator 2>/dev/null || true' EXIT
read -r -t 5 -u "$from_simulator" ready

window=""
for _ in $(seq 50); do
    window=$(xdotool search --name '^peer A$' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "peer A's window did not appear" >&2; exit 1; }

# SOH REQUEST is at 6960, 3600 twips (464, 240 pixels) and 129 x 49 pixels.
for _ in 1 2 3; do
    xdotool mousemove --window "$window" 528 264 click 1
    sleep 0.4
done
xdotool mousemove --window "$window" 300 100
sleep 0.5
import -window "$window" "$out"
echo "wrote $out"
