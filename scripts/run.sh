#!/usr/bin/env bash
# Builds peer A and the station simulator (nothing else) and runs peer A
# against the simulator on this machine.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "peer A is a desktop program and there is no display here (DISPLAY is not set)." >&2
    echo "Run it on a desktop session, or under a virtual X server:" >&2
    echo "    xvfb-run -a bash scripts/run.sh" >&2
    exit 1
fi

bash scripts/setup.sh
bash scripts/build.sh build --target peer_a station_simulator

# The simulator says when it listens; wait for that line (5 s at most).
exec {from_simulator}< <(exec build/station/peer-a-station-simulator)
simulator=$!
trap 'kill $simulator 2>/dev/null || true' EXIT
if ! read -r -t 5 -u "$from_simulator" ready || [[ $ready != *listening* ]]; then
    echo "The station simulator did not start (is UDP port 50000 in use?)" >&2
    exit 1
fi
echo "$ready"

build/peer_a
