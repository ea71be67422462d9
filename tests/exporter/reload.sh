#!/usr/bin/env bash
# The exporter reloaded as an administrator does it, over TLS with a user:
# SIGHUP takes a changed password and a newly listed station while a slow
# probe is under way (it is answered all the same); a broken web config sent
# by POST /-/reload is refused with the running configuration kept, and the
# metrics say so; a renewed certificate is served without a reload; client
# certificates held to client_allowed_sans; SIGTERM
# during a probe lets it finish, and the exporter ends with status 0. Runs in
# a network namespace of its own.
# Usage: reload.sh PEER_A SIMULATOR
set -euo pipefail
peer_a=$1
simulator=$2
source "$(dirname "$0")/../fleet/own_namespace.sh"
for tool in curl openssl; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

bcrypt() { python3 -W ignore -c 'import crypt, sys; print(crypt.crypt(sys.argv[1], crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=16)))' "$1"; }
certificate() { # name: a self-signed certificate for 127.0.0.1, its key beside it
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=$1" \
        -addext "subjectAltName=IP:127.0.0.1" -keyout "$work/$1.key" -out "$work/$1.crt" 2>/dev/null
}
web_config() { # password
    printf 'tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\nbasic_auth_users:\n  prom: %s\n' \
        "$(bcrypt "$1")" >"$work/web.yml"
}
served_name() { # the CN of the certificate the exporter serves now
    openssl s_client -connect "127.0.0.1:$port" </dev/null 2>/dev/null | openssl x509 -noout -subject 2>/dev/null \
        | sed 's/.*CN *= *//'
}
ask() { # password path: the status, then the body
    curl -sk -u "prom:$1" -w '\n%{http_code}' "https://127.0.0.1:$port$2" || true
}

"$simulator" --address 127.0.0.2-127.0.0.3 >"$work/simulator.log" 2>&1 &
pids+=($!)
# A station that answers after 1.5 s.
python3 -c 'import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.5", 50000))
print("listening", flush=True)
while True:
    data, sender = s.recvfrom(100)
    time.sleep(1.5)
    s.sendto(b"SOH,slow,1", sender)' >"$work/slow.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q listening "$work/simulator.log" && grep -q listening "$work/slow.log" && break; sleep 0.1; done

certificate first
cp "$work/first.crt" "$work/server.crt"
cp "$work/first.key" "$work/server.key"
web_config one
printf '127.0.0.2\n127.0.0.5\n' >"$work/stations"
"$peer_a" --exporter 127.0.0.1:0 --stations "$work/stations" --web-config "$work/web.yml" \
    >"$work/out.log" 2>"$work/err.log" &
exporter=$!
pids+=($exporter)
for _ in $(seq 100); do grep -q '^peer A exporter: https' "$work/out.log" && break; sleep 0.05; done
port=$(sed -n 's|^peer A exporter: https://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/out.log")
[ -n "$port" ] || { cat "$work/err.log"; exit 1; }

first=$(ask one "/probe?target=127.0.0.2")
[[ $first == *$'\nsoh_up 1\n'*200 ]] || fail "the first password, before the reload: $first"
[[ $(ask one "/probe?target=127.0.0.3") == *403 ]] || fail "a station not yet listed was probed"

# SIGHUP with a new password and a new station, while a slow probe is under way.
ask one "/probe?target=127.0.0.5&timeout=5" >"$work/slow-probe" &
slow=$!
sleep 0.3
web_config two
printf '127.0.0.2\n127.0.0.3\n127.0.0.5\n' >"$work/stations"
kill -HUP "$exporter"
for _ in $(seq 50); do grep -q 'configuration was reloaded' "$work/err.log" && break; sleep 0.05; done
grep -q 'configuration was reloaded: 3 stations may be probed, 1 users, TLS' "$work/err.log" \
    || fail "SIGHUP: $(cat "$work/err.log")"
[[ $(ask one /metrics) == *401 ]] || fail "the old password still served after the reload"
[[ $(ask two "/probe?target=127.0.0.3") == *$'\nsoh_up 1\n'*200 ]] || fail "the new station with the new password"
wait "$slow"
[[ $(cat "$work/slow-probe") == *$'\nsoh_up 1\n'*200 ]] && echo "SIGHUP: the new password and station in force; the probe under way answered" \
    || fail "the probe under way at the reload: $(cat "$work/slow-probe")"

# A broken web config: refused, the running one kept, and the metrics tell.
printf 'basic_auth_users:\n  prom: [\n' >"$work/web.yml"
reload=$(curl -sSk -u prom:two -X POST -w '\n%{http_code}' "https://127.0.0.1:$port/-/reload" || true)
[[ $reload == *"not reloaded"*500 ]] || fail "POST /-/reload of a broken file: $reload"
metrics=$(ask two /metrics)
[[ $metrics == *$'\nsoh_exporter_config_last_reload_successful 0\n'*200 ]] \
    && echo "a broken file refused: ${reload%%$'\n'*}" || fail "after a broken reload: $metrics"
web_config three
reload=$(curl -sSk -u prom:two -X POST -w '\n%{http_code}' "https://127.0.0.1:$port/-/reload" || true)
[[ $reload == reloaded*200 ]] || fail "POST /-/reload of a good file: $reload"
metrics=$(ask three /metrics)
[[ $metrics == *$'\nsoh_exporter_config_last_reload_successful 1\n'*$'\nsoh_exporter_config_reloads_total 2\n'* ]] \
    || fail "after a good reload: $metrics"
[[ $(curl -sk -u prom:three -w '\n%{http_code}' "https://127.0.0.1:$port/-/reload") == *405 ]] \
    || fail "a GET of /-/reload was not refused"
if command -v promtool >/dev/null; then
    printf '%s\n' "${metrics%$'\n'*}" | promtool check metrics || fail "promtool check metrics"
fi

# A renewed certificate and key, written over the old ones: served within seconds.
[ "$(served_name)" = first ] || fail "the first certificate is not the one served: $(served_name)"
certificate second
cp "$work/second.crt" "$work/server.crt"
cp "$work/second.key" "$work/server.key"
for _ in $(seq 50); do [ "$(served_name)" = second ] && break; sleep 0.1; done
[ "$(served_name)" = second ] && echo "the renewed certificate is served, with no reload asked" \
    || fail "the renewed certificate: still $(served_name)"
[[ $(ask three /metrics) == *200 ]] || fail "a request over the renewed certificate"

# Client certificates as the web configuration's client_auth_type and
# client_allowed_sans say, on an exporter of their own.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=client \
    -addext "subjectAltName=DNS:prometheus.example.net" -keyout "$work/client.key" -out "$work/client.crt" 2>/dev/null
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=stranger \
    -addext "subjectAltName=DNS:stranger.example.net" -keyout "$work/stranger.key" -out "$work/stranger.crt" 2>/dev/null
printf 'tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n  client_auth_type: RequireAnyClientCert\n  client_allowed_sans: [prometheus.example.net]\n' \
    >"$work/clients.yml"
"$peer_a" --exporter 127.0.0.1:0 --local-port 0 --stations "$work/stations" --web-config "$work/clients.yml" \
    >"$work/clients-out.log" 2>"$work/clients-err.log" &
clients=$!
pids+=($clients)
for _ in $(seq 100); do grep -q '^peer A exporter: https' "$work/clients-out.log" && break; sleep 0.05; done
clients_port=$(sed -n 's|^peer A exporter: https://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/clients-out.log")
with_cert() { curl -sk -o /dev/null -w '%{http_code}' "$@" "https://127.0.0.1:$clients_port/metrics" || true; }
named=$(with_cert --cert "$work/client.crt" --key "$work/client.key")
stranger=$(with_cert --cert "$work/stranger.crt" --key "$work/stranger.key")
none=$(with_cert)
if [ "$named" = 200 ] && [ "$stranger" != 200 ] && [ "$none" != 200 ]; then
    echo "client certificates: the allowed name served, another name and none refused"
else
    fail "client certificates: allowed name $named, another name $stranger, none $none"
fi
kill "$clients"

# SIGTERM during a probe: it is answered, and the exporter ends with 0.
ask three "/probe?target=127.0.0.5&timeout=5" >"$work/last-probe" &
last=$!
sleep 0.3
kill -TERM "$exporter"
wait "$last"
set +e
wait "$exporter"
status=$?
set -e
if [ "$status" = 0 ] && [[ $(cat "$work/last-probe") == *$'\nsoh_up 1\n'*200 ]]; then
    echo "SIGTERM: the probe under way was answered, and the exporter ended with 0"
else
    fail "SIGTERM: status $status, the probe: $(cat "$work/last-probe")"
fi

[ $failures -eq 0 ] && echo "reload: every change in force, nothing lost"
[ $failures -eq 0 ]
