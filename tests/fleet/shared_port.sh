#!/usr/bin/env bash
# Checks of one user that share the reply port 50001, as a monitoring engine
# runs them: 20 checks at once, 5 of their stations silent (three times); the
# same beside the exporter holding the port, also when the exporter runs as
# another user with the packaged grant (as root only); a check of a user
# without the grant told who holds the port; a check that waits for a port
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
# each within its time and a second. Run as runner says (another user), with
# the further arguments of check_args.
runner=()
check_args=()
twenty_checks() {
    local label=$1 i
    for i in $(seq 1 20); do
        (
            start=$(date +%s%N)
            set +e
            out=$("${runner[@]}" "$peer_a" --query -H "127.0.0.$i" -t 4 --format nagios "${check_args[@]}" 2>&1)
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
chmod 0777 "$work" # for the other users' checks
for run in 1 2 3 4 5; do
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

# The exporter as a service's own user, with the packaged grant of the
# Nagios checks' user; the checks as that user, granting the exporter's.
if [ "$(id -u)" = 0 ]; then
    exporter_uid=64101
    checks_user=nagios
    id -u nagios >/dev/null 2>&1 || checks_user=64102
    packaged=$(sed -n 's/^PEER_A_EXPORTER_ARGS="\(.*\)"$/\1/p' "$(dirname "$0")/../../packaging/peer-a-exporter.default")
    grep -q -- '--share-port-with nagios' <<<"$packaged" || fail "the packaged arguments grant no nagios: $packaged"
    # shellcheck disable=SC2086
    setpriv --reuid=$exporter_uid --regid=$exporter_uid --clear-groups \
        "$peer_a" --exporter 127.0.0.1:0 ${packaged//nagios/$checks_user} >"$work/exporter.log" 2>&1 &
    exporter=$!
    pids+=($exporter)
    for _ in $(seq 100); do grep -q '^peer A exporter: http' "$work/exporter.log" && break; sleep 0.05; done
    grep -q '^peer A exporter: http' "$work/exporter.log" || fail "the exporter did not start: $(cat "$work/exporter.log")"
    checks_uid=$(id -u "$checks_user" 2>/dev/null || echo "$checks_user")
    runner=(setpriv --reuid="$checks_uid" --regid="$checks_uid" --clear-groups)
    check_args=(--share-port-with "$exporter_uid")
    twenty_checks "as user $checks_user beside the exporter of user $exporter_uid"
    # A user the exporter does not grant waits its time, and is told who
    # holds the port and how to grant it.
    out=$(setpriv --reuid=64103 --regid=64103 --clear-groups "$peer_a" --query -H 127.0.0.2 -t 1 --format nagios \
        --share-port-with "$exporter_uid" 2>&1) || true
    if [[ $out == "SOH UNKNOWN"*"user $exporter_uid holds it"*"--share-port-with 64103"* ]]; then
        echo "a check of a user without the grant is told: ${out:0:160}"
    else
        fail "a check of a user without the grant: $out"
    fi
    runner=()
    check_args=()
    kill "$exporter"
    wait "$exporter" 2>/dev/null || true
else
    echo "NOTE: not root: the checks as another user are not tried"
fi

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
