#!/usr/bin/env bash
# The exporter's TLS as a client's tools see it, in a network namespace of its
# own: testssl.sh on an exporter with an RSA certificate finds TLS 1.2 and 1.3
# only, forward secrecy and authenticated ciphers only (no static RSA key
# exchange, no CBC) and nothing it rates below OK; an Ed25519 certificate is
# served over TLS 1.3; a key that is not the certificate's, and a FIFO or
# /dev/zero as the key, are refused at start with the file named; and a
# handshake that stalls is closed once the 10 s a request head is given are
# over (the sweep runs each second).
# Usage: tls.sh PEER_A
set -euo pipefail
peer_a=$1
source "$(dirname "$0")/../fleet/own_namespace.sh"
for tool in openssl testssl; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

certificate() { # name key-kind...: a self-signed certificate for 127.0.0.1, its key beside it
    local name=$1
    shift
    openssl req -x509 -newkey "$@" -nodes -days 2 -subj "/CN=$name" -addext "subjectAltName=IP:127.0.0.1" \
        -keyout "$work/$name.key" -out "$work/$name.crt" 2>/dev/null
}
start() { # cert key: starts an exporter with them; sets $port, or $port empty and $said what it said
    printf 'tls_server_config:\n  cert_file: %s\n  key_file: %s\n' "$1" "$2" >"$work/web.yml"
    : >"$work/out.log"
    "$peer_a" --exporter 127.0.0.1:0 --local-port 0 --web-config "$work/web.yml" >"$work/out.log" 2>"$work/err.log" &
    pids+=($!)
    port=""
    for _ in $(seq 100); do
        port=$(sed -n 's|^peer A exporter: https://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/out.log")
        [ -n "$port" ] && return
        kill -0 "${pids[-1]}" 2>/dev/null || break
        sleep 0.05
    done
    wait "${pids[-1]}" 2>/dev/null || true
    said=$(cat "$work/err.log")
}

certificate rsa rsa:2048
certificate ed25519 ed25519
certificate other ec -pkeyopt ec_paramgen_curve:prime256v1

start rsa.crt rsa.key
[ -n "$port" ] || { echo "the exporter did not start: $said"; exit 1; }
testssl --quiet --color 0 --warnings off --nodns none -p -s -f -U -E --jsonfile "$work/testssl.json" \
    "127.0.0.1:$port" >"$work/testssl.log" 2>&1 || true
python3 - "$work/testssl.json" <<'PY' || fail "testssl.sh: see above"
import json, sys
findings = json.load(open(sys.argv[1]))
by_id = {f["id"]: f for f in findings}
bad = [f for f in findings if f["severity"] in ("LOW", "MEDIUM", "HIGH", "CRITICAL", "WARN", "FATAL")]
for f in bad:
    print(f"  {f['id']}: {f['severity']}: {f['finding']}")
want = {"TLS1": "not offered", "TLS1_1": "not offered", "TLS1_2": "offered", "TLS1_3": "offered",
        "cipherlist_AVERAGE": "not offered", "cipherlist_3DES_IDEA": "not offered", "PFS": "offered"}
wrong = [k for k, v in want.items() if not by_id.get(k, {}).get("finding", "").startswith(v)]
for k in wrong:
    print(f"  {k}: {by_id.get(k, {}).get('finding', 'not tested')} (wanted: {v})")
suites = [f["finding"] for f in findings if f["id"].startswith("cipher-tls1_2")]
weak = [s for s in suites if " ECDH " not in s or not (" AESGCM " in s or " ChaCha20 " in s)]
for s in weak:
    print(f"  a TLS 1.2 suite without ECDHE and AEAD: {s}")
print(f"testssl.sh: {len(findings)} findings, {len(suites)} TLS 1.2 suites, all ECDHE with AEAD" if not weak else "")
sys.exit(1 if bad or wrong or weak or not suites else 0)
PY

# A handshake that sends a first byte and no more is closed within the head's 10 s.
python3 - "$port" <<'PY' || fail "a stalled handshake was kept open"
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(b"\x16\x03\x01")
s.settimeout(15)
started = time.monotonic()
try:
    closed = s.recv(100) == b""
except ConnectionResetError:
    closed = True
except socket.timeout:
    closed = False
print(f"a stalled handshake: closed after {time.monotonic() - started:.1f} s" if closed else "still open after 15 s")
sys.exit(0 if closed and time.monotonic() - started < 12 else 1)
PY

start ed25519.crt ed25519.key
if [ -z "$port" ]; then
    fail "an Ed25519 key was refused: $said"
else
    cipher=$(openssl s_client -connect "127.0.0.1:$port" -tls1_3 </dev/null 2>/dev/null | sed -n 's/.*Cipher is //p' | head -1)
    [ -n "$cipher" ] && [ "$cipher" != "(NONE)" ] || fail "no TLS 1.3 handshake with the Ed25519 certificate"
    echo "Ed25519 certificate: TLS 1.3 with $cipher"
fi

mkfifo "$work/fifo.key"
for key in other.key "$work/fifo.key" /dev/zero; do
    start rsa.crt "$key"
    if [ -n "$port" ]; then
        fail "started with $key as the key of rsa.crt"
        continue
    fi
    case $key in
        other.key) expected="$work/other.key is not the key of the certificate" ;;
        *) expected="$key is not a regular file" ;;
    esac
    [[ $said == *"$expected"* ]] || fail "refusing $key: $said"
    echo "refused: ${said#peer_a: }"
done

[ $failures -eq 0 ] || exit 1
echo "the exporter's TLS holds"
