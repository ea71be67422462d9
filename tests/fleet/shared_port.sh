#!/usr/bin/env bash
# Checks of one user that share the reply port 50001, as a monitoring engine
# runs them: 20 checks at once, 5 of their stations silent (three times); the
# same beside the exporter holding the port; a check that waits for a port
# that another program holds counts that wait in its time; a holder killed
# with SIGKILL, whose asker then takes the port. Runs in a network namespace
# of its own, for port 50001.
# Usage: shared_port.sh PEER_A SIMULATOR
set -euo pipefail
peer_a=$1
simulator=$2
source "$(dirname "$0")/own_namespace.sh"
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$simulator" --address 127.0.0.1-127.0.0.20 --silent 127.0.0.16-127.0.0.20 >"$work/simulator.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q listening "$work/simulator.log" && break; sleep 0.1; done

# 20 checks started at once, -t 4: stations 1 to 15 OK, 16 to 20 CRITICAL,
# each within its time and a second.
twenty_checks() {
    local label=$1 i
    for i in $(seq 1 20); do
        (
            start=$(date +%s%N)
            set +e
            out=$("$peer_a" --query -H "127.0.0.$i" -t 4 --format nagios 2>&1)
            status=$?
            echo "$i $status $((($(date +%s%N) - start) / 1000000)) $(head -n 1 <<<"$out")" >"$work/check.$i"
        ) &
    done
    for i in $(seq 1 20); do
        while [ ! -s "$work/check.$i" ]; do sleep 0.05; done
    done
    local ok=0 critical=0 slowest=0 line
    for i in $(seq 1 20); do
        read -r _ status ms said <"$work/check.$i"
        [ "$ms" -gt "$slowest" ] && slowest=$ms
        if [ "$i" -le 15 ] && [ "$status" = 0 ]; then
            ok=$((ok + 1))
        elif [ "$i" -gt 15 ] && [ "$status" = 2 ]; then
            critical=$((critical + 1))
        else
            fail "$label: station $i: status $status in $ms ms: $said"
        fi
        [ "$ms" -le 5000 ] || fail "$label: station $i took $ms ms, past its 4 s and a second"
        rm -f "$work/check.$i"
    done
    echo "$label: $ok OK, $critical CRITICAL of 20 checks at once, the slowest in $slowest ms"
}
for run in 1 2 3; do
    twenty_checks "run $run"
done

# The exporter holds the port; the checks ask through it, and it still probes.
"$peer_a" --exporter 127.0.0.1:0 >"$work/exporter.log" 2>&1 &
exporter=$!
pids+=($exporter)
for _ in $(seq 100); do grep -q '^peer A exporter: http' "$work/exporter.log" && break; sleep 0.05; done
address=$(sed -n 's|^peer A exporter: http://\([0-9.:]*\)/probe.*|\1|p' "$work/exporter.log")
[ -n "$address" ] || fail "the exporter did not start: $(cat "$work/exporter.log")"
twenty_checks "beside the exporter"
probe=$(python3 -c 'import sys, urllib.request
print(urllib.request.urlopen("http://%s/probe?target=127.0.0.3" % sys.argv[1], timeout=10).read().decode())' "$address")
grep -q '^soh_up 1$' <<<"$probe" && echo "the exporter, which held the port throughout, still probes: soh_up 1" \
    || fail "the exporter's probe after the checks: $probe"
kill "$exporter"
wait "$exporter" 2>/dev/null || true

# Another program holds the port for 1.5 s: the check waits for it, and its
# time says so.
python3 -c 'import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 50001))
print("held", flush=True)
time.sleep(1.5)' >"$work/holder.log" &
pids+=($!)
for _ in $(seq 50); do grep -q held "$work/holder.log" && break; sleep 0.05; done
out=$("$peer_a" --query -H 127.0.0.2 -t 4 --format nagios 2>&1) || true
seconds=$(sed -n 's/.*| time=\([0-9.]*\)s.*/\1/p' <<<"$out")
if [[ $out == "SOH OK"* ]] && python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) >= 1.2 else 1)" "${seconds:-0}"; then
    echo "a check that waited for the port counts the wait: time=${seconds}s"
else
    fail "a check that waited for the port: $out"
fi

# The holder is killed while its asker waits; the asker takes the port, and
# its next request is answered.
"$peer_a" --query -H 127.0.0.16 -t 10 --format nagios >/dev/null 2>&1 &
holder=$!
pids+=($holder)
for _ in $(seq 100); do [ -n "$(ss -Huln 'sport = :50001')" ] && break; sleep 0.05; done
"$peer_a" --query -H 127.0.0.30 -t 6 --retries 2 --format nagios >"$work/asker.out" 2>&1 &
asker=$!
pids+=($asker)
sleep 0.5
kill -KILL "$holder"
python3 -c 'import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.30", 50000))
s.settimeout(8)
data, sender = s.recvfrom(100)
s.sendto(b"SOH,after the holder", (sender[0], 50001))' &
pids+=($!)
set +e
wait "$asker"
status=$?
set -e
if [ "$status" = 0 ] && grep -q '^SOH OK' "$work/asker.out"; then
    echo "the holder killed: its asker took the port, and its retry was answered: $(head -c 60 "$work/asker.out")"
else
    fail "the holder killed: its asker ended with $status: $(cat "$work/asker.out")"
fi

[ $failures -eq 0 ] && echo "shared port: every check answered by its own station"
[ $failures -eq 0 ]
