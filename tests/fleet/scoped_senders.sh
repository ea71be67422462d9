#!/usr/bin/env bash
# Link-local stations given with their interface, in a fleet and alone: a
# reply counts only from the station's address on the station's own link. Two veth links
# in a network namespace of the test's own carry the same addresses, fe80::1
# here and fe80::2 at the far end; a responder answers each request either
# over the link it came by or over the other one.
# Usage: scoped_senders.sh PEER_A
set -euo pipefail
peer_a=$1
source "$(dirname "$0")/own_namespace.sh"
work=$(mktemp -d)
far=
responder=
trap 'kill $responder $far 2>/dev/null || true; rm -rf "$work"' EXIT
# The far ends of the links live in a namespace of their own, as the
# stations' side of two real links would.
unshare -n sleep 600 &
far=$!
for _ in $(seq 100); do
    [ "$(readlink "/proc/$far/ns/net")" != "$(readlink /proc/self/ns/net)" ] && break
    sleep 0.02
done
# Only the addresses given, at once: no address of the links' own in
# duplicate detection, whose traffic holds the first datagrams back.
for ns in self far; do
    run=()
    [ "$ns" = far ] && run=(nsenter -t "$far" -n)
    "${run[@]}" sysctl -qw net.ipv6.conf.default.addr_gen_mode=1 net.ipv6.conf.default.accept_dad=0 \
        net.ipv6.conf.all.accept_dad=0
done
for link in a b; do
    ip link add "${link}0" type veth peer name "${link}1"
    ip link set "${link}1" netns "$far"
    ip link set "${link}0" up
    ip -6 addr add fe80::1/64 dev "${link}0" nodad
    nsenter -t "$far" -n sh -c "ip link set lo up; ip link set ${link}1 up; ip -6 addr add fe80::2/64 dev ${link}1 nodad"
done

# Answers every request from fe80::2, through the interface named in the file "through".
cat >"$work/responder.py" <<'PY'
import socket, sys
s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
s.bind(("::", 50000))
while True:
    data, (address, port, flow, scope) = s.recvfrom(2048)
    through = open(sys.argv[1]).read().strip()
    s.sendto(b"SOH,KD70,12.5V", (address, port, 0, socket.if_nametoindex(through)))
    with open(sys.argv[1] + ".sent", "a") as sent:
        sent.write(through + "\n")
PY
ask() {
    echo "$1" >"$work/through"
    "$peer_a" --query --local-port 50001 -t 1 --stations - <<LIST || true
fe80::2%a0
127.0.0.1
LIST
}
nsenter -t "$far" -n python3 "$work/responder.py" "$work/through" &
responder=$!
for _ in $(seq 50); do
    [ -n "$(nsenter -t "$far" -n ss -Huln 'sport = :50000')" ] && break
    sleep 0.1
done
# Both links carry datagrams both ways before the test (neighbour discovery done).
for link in a b; do
    ping -6 -c 1 -W 2 "fe80::2%${link}0" >/dev/null || { echo "FAIL: link $link does not carry datagrams"; exit 1; }
    nsenter -t "$far" -n ping -6 -c 1 -W 2 "fe80::1%${link}1" >/dev/null \
        || { echo "FAIL: link $link does not carry datagrams back"; exit 1; }
done
same=$(ask a1)
echo "replies over the station's link: $same"
grep -q '^fe80::2%a0 OK' <<<"$same" || { echo "FAIL: the reply over the station's own link was not taken"; exit 1; }
other=$(ask b1)
echo "replies over another link: $other"
[ "$(tail -n 1 "$work/through.sent" 2>/dev/null)" = b1 ] || { echo "FAIL: the responder did not answer over b1"; exit 1; }
grep -q '^fe80::2%a0 CRITICAL' <<<"$other" || { echo "FAIL: a reply over another link was taken for the station"; exit 1; }
alone=$(echo b1 >"$work/through"; "$peer_a" --query --local-port 50001 -t 1 --format nagios 'fe80::2%a0' || true)
echo "one station, replies over another link: $alone"
grep -q 'CRITICAL' <<<"$alone" || { echo "FAIL: the single query took a reply over another link"; exit 1; }
echo "a link-local station is heard on its own link only"
