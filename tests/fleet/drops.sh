#!/usr/bin/env bash
# A fleet query during which this machine drops datagrams: stations without
# a reply are UNKNOWN "replies may have been dropped", not CRITICAL, and the
# output says how many were dropped. The query is stopped (SIGSTOP) while a
# flood of large datagrams fills its receive buffer, then let go on. Runs in
# a network namespace of its own, for port 50001.
# Usage: drops.sh PEER_A
set -euo pipefail
peer_a=$1
source "$(dirname "$0")/own_namespace.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '127.0.0.91 silent\n127.0.0.92 quiet\n' >"$work/stations"

flooded() { # FORMAT: runs the query, floods it while it is stopped, prints its output
    "$peer_a" --query --stations "$work/stations" -t 3 --format "$1" >"$work/out" 2>"$work/err" &
    local query=$!
    # Once its port is open, what comes is held for it.
    for _ in $(seq 100); do
        [ -n "$(ss -Huln 'sport = :50001')" ] && break
        sleep 0.05
    done
    [ -n "$(ss -Huln 'sport = :50001')" ] || { echo "FAIL: the query did not open its port"; exit 1; }
    kill -STOP "$query"
    python3 - <<'PY'
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.93", 0))
for _ in range(4000):
    s.sendto(b"x" * 60000, ("127.0.0.1", 50001))
PY
    kill -CONT "$query"
    wait "$query" || true
    cat "$work/out" "$work/err"
}

text=$(flooded text)
echo "$text"
[ "$(grep -c 'UNKNOWN - no reply .*: replies may have been dropped by this machine ([0-9]* dropped)' <<<"$text")" = 2 ] \
    || { echo "FAIL: the stations without a reply were not UNKNOWN for the drops"; exit 1; }
grep -q 'peer_a: this machine dropped [0-9]* datagrams during the query' <<<"$text" \
    || { echo "FAIL: the drops were not said"; exit 1; }
nagios=$(flooded nagios)
echo "$nagios"
grep -q '^SOH UNKNOWN - 2 of 2 stations: 2 unknown; [0-9]* datagrams dropped by this machine |' <<<"$nagios" \
    || { echo "FAIL: the Nagios status line did not say what was dropped"; exit 1; }
echo "drops are told from silence"
