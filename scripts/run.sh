#!/usr/bin/env bash
# Builds peer A and the station simulator (nothing else) and runs peer A
# against the simulator on this machine.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "peer A is a window, and there is no display here (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
    echo "Run this again in a desktop session. Without one, the same request can be made from" >&2
    echo "the command line, against the station simulator:" >&2
    echo "    bash scripts/build.sh --target peer_a station_simulator" >&2
    echo "    build/station/peer-a-station-simulator & build/peer_a --query 127.0.0.1 -t 3 --retries 2; kill \$!" >&2
    exit 1
fi

bash scripts/setup.sh
bash scripts/build.sh --target peer_a station_simulator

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
