#!/usr/bin/env bash
# Debian's Prometheus scraping peer A's exporter: promtool checks the example
# configuration and rules in docs/, then Prometheus scrapes, every second,
# three simulated stations on loopback through the exporter (two answering,
# one silent), and its HTTP API must give soh_up 1, 1 and 0, and the
# answering stations' battery. The same stations sharded over two more
# exporters by hashmod relabelling, as docs/monitoring.md gives it, are
# each scraped exactly once.
# Usage: scrape_with_prometheus.sh PEER_A STATION_SIMULATOR DOCS_DIR
set -euo pipefail
peer_a=$1
simulator=$2
docs=$3
for tool in prometheus promtool curl python3; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    for log in "$work"/*.log; do echo "--- $log"; tail -n 20 "$log"; done >&2
    exit 1
}

promtool check config "$docs/prometheus.yml" || fail "promtool check config"
promtool check rules "$docs/soh-alerts.yml" || fail "promtool check rules"
# The rules' behaviour: silent, recovered, exporter down within its hold
# time, absent, battery low with its hold, below its own usual level.
promtool test rules "$(dirname "$0")/soh-alerts.test.yml" || fail "promtool test rules"
if command -v amtool >/dev/null; then
    amtool check-config "$docs/alertmanager.yml" >/dev/null || fail "amtool check-config"
else
    echo "NOTE: amtool (prometheus-alertmanager) is not installed: the Alertmanager example is not checked"
fi

# The address an exporter announces in its log, waited for up to 5 s; empty if none.
announced() { # LOG SED-SCRIPT
    local address=""
    for _ in $(seq 50); do
        address=$(sed -n "$2" "$1")
        [ -n "$address" ] && break
        sleep 0.1
    done
    echo "$address"
}
plain='s|^peer A exporter: http://\([0-9.:]*\)/probe.*|\1|p'

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

"$simulator" --address 127.0.0.71-127.0.0.73 --silent 127.0.0.73 >"$work/simulator.log" 2>&1 &
pids+=($!)
# Started with a shell's small soft limit of open files: it raises it to the hard one.
(ulimit -Sn 256; exec "$peer_a" --exporter 127.0.0.1:0 --local-port 0 \
    --names ,station,seq,time,battery,,,,,uptime,status --info-fields station,status --time-field time) \
    >"$work/exporter.log" 2>&1 &
pids+=($!)
exporter=$(announced "$work/exporter.log" "$plain")
[ -n "$exporter" ] || fail "the exporter did not start"
files=$(awk '/^Max open files/ { print $4, $5 }' "/proc/${pids[1]}/limits")
[ "${files% *}" = "${files#* }" ] && [ "${files% *}" != 256 ] \
    || fail "the exporter kept a soft limit of open files below its hard one: $files"
echo "open files, soft and hard: $files"

# A second exporter over TLS, for one user: its certificate made here, the
# user's password as a bcrypt hash (through the system's crypt()).
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$work/tls.key" -out "$work/tls.crt" 2>"$work/openssl.log" || fail "openssl made no certificate"
printf 'scrape me\n' >"$work/password"
hash=$(python3 -W ignore -c 'import crypt; print(crypt.crypt("scrape me", crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=2**4)))')
case $hash in \$2b\$*) ;; *) fail "no bcrypt hash made: $hash" ;; esac
cat >"$work/web.yml" <<YAML
tls_server_config:
  cert_file: tls.crt
  key_file: tls.key
basic_auth_users:
  prometheus: '$hash'
YAML
"$peer_a" --exporter 127.0.0.1:0 --local-port 0 --web-config "$work/web.yml" >"$work/exporter-tls.log" 2>&1 &
pids+=($!)
secured=$(announced "$work/exporter-tls.log" 's|^peer A exporter: https://\([0-9.:]*\)/probe.*for its users only$|\1|p')
[ -n "$secured" ] || fail "the exporter with TLS and a user did not start"
grep -q "anyone who reaches" "$work/exporter.log" || fail "the open exporter did not warn that anyone may use it"
! grep -q "anyone who reaches" "$work/exporter-tls.log" || fail "the exporter with users warned as if open"
status() { curl -sS -o /dev/null -w '%{http_code}' --max-time 5 "$@" 2>/dev/null || true; }
[ "$(status --cacert "$work/tls.crt" "https://$secured/metrics")" = 401 ] \
    || fail "the exporter with users answered a request without a password"
[ "$(status --cacert "$work/tls.crt" -u prometheus:wrong "https://$secured/metrics")" = 401 ] \
    || fail "the exporter with users answered a wrong password"
[ "$(status --cacert "$work/tls.crt" -u "prometheus:scrape me" "https://$secured/metrics")" = 200 ] \
    || fail "the exporter with users refused its user"
[ "$(status "http://$secured/metrics")" != 200 ] || fail "the exporter with TLS answered plain HTTP"
if "$peer_a" --exporter 0.0.0.0:0 --local-port 0 >"$work/everywhere.log" 2>&1; then
    fail "the exporter listened on every address for anyone"
fi
grep -q -- "--stations" "$work/everywhere.log" || fail "the refusal to listen everywhere did not say what to give"
# A web configuration that grants nothing (comments only, or TLS alone) guards nothing.
printf '# nothing here yet\n' >"$work/comments.yml"
if "$peer_a" --exporter 0.0.0.0:0 --local-port 0 --web-config "$work/comments.yml" >"$work/comments.log" 2>&1; then
    fail "the exporter listened on every address with a web configuration of comments only"
fi
grep -q "TLS alone keeps nobody out" "$work/comments.log" || fail "a web configuration of comments: $(cat "$work/comments.log")"
# --check-config reads it all and says so, without starting.
if "$peer_a" --exporter 0.0.0.0:0 --web-config "$work/comments.yml" --check-config >/dev/null 2>&1; then
    fail "--check-config passed a web configuration of comments on every address"
fi
printf '127.0.0.1\n' >"$work/checked-stations"
checked=$("$peer_a" --exporter 0.0.0.0:9 --stations "$work/checked-stations" --check-config 2>&1) \
    && [[ $checked == *"configuration holds"*"1 stations may be probed"* ]] \
    || fail "--check-config on a sound configuration: $checked"
echo "TLS and basic auth checked with curl; every address refused without --stations, users or client certificates"

# Two shards, each an exporter of its own (on machines of their own each
# would hold UDP port 50001; here each sends from a free port).
shards=()
for shard in 0 1; do
    "$peer_a" --exporter 127.0.0.1:0 --local-port 0 >"$work/exporter-shard$shard.log" 2>&1 &
    pids+=($!)
    address=$(announced "$work/exporter-shard$shard.log" "$plain")
    [ -n "$address" ] || fail "shard $shard's exporter did not start"
    shards+=("$address")
done
# The job of one shard: of all the stations, those whose hash falls to it.
shard_job() { # SHARD EXPORTER
    cat <<YAML
  - job_name: soh_shard_$1
    metrics_path: /probe
    static_configs:
      - targets: [127.0.0.71, 127.0.0.72, 127.0.0.73]
    relabel_configs:
      - source_labels: [__address__]
        modulus: 2
        target_label: __tmp_shard
        action: hashmod
      - source_labels: [__tmp_shard]
        regex: "$1"
        action: keep
      - source_labels: [__address__]
        target_label: __param_target
      - source_labels: [__param_target]
        target_label: instance
      - target_label: __address__
        replacement: $2
YAML
}

web=127.0.0.1:$(free_port)
# A multi-target job: each target becomes the probe's target, and the
# scrape goes to the exporter. JOB EXPORTER TARGETS [lines of its own, indented]
job() {
    cat <<YAML
  - job_name: $1
    metrics_path: /probe
${4:-}
    static_configs:
      - targets: [$3]
    relabel_configs:
      - source_labels: [__address__]
        target_label: __param_target
      - source_labels: [__param_target]
        target_label: instance
      - target_label: __address__
        replacement: $2
YAML
}
tls="    scheme: https
    tls_config:
      ca_file: $work/tls.crt"
{
    printf 'global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n'
    # The shipped rules, loaded by the real engine.
    printf 'rule_files:\n  - %s\n' "$docs/soh-alerts.yml"
    printf 'scrape_configs:\n'
    job soh "$exporter" "127.0.0.71, 127.0.0.72, 127.0.0.73"
    printf '  - job_name: soh_exporter\n    static_configs:\n      - targets: [%s]\n' "$exporter"
    # The same over TLS with the user's password, and without it.
    job soh_tls "$secured" 127.0.0.71 "$tls
    basic_auth:
      username: prometheus
      password_file: $work/password"
    job soh_no_password "$secured" 127.0.0.71 "$tls"
    shard_job 0 "${shards[0]}"
    shard_job 1 "${shards[1]}"
} | grep -v '^$' >"$work/prometheus.yml"
promtool check config "$work/prometheus.yml" >/dev/null || fail "promtool check config of the test's own configuration"
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
    --web.listen-address="$web" >"$work/prometheus.log" 2>&1 &
pids+=($!)

query() {
    curl -fsS --max-time 5 "http://$web/api/v1/query" --data-urlencode "query=$1" 2>/dev/null \
        | python3 -c 'import json, sys
for r in sorted(json.load(sys.stdin)["data"]["result"], key=lambda r: r["metric"].get("instance", "")):
    print(r["metric"].get("instance", ""), r["value"][1])' 2>/dev/null || true
}
expected=$'127.0.0.71 1\n127.0.0.72 1\n127.0.0.73 0'
for _ in $(seq 60); do
    up=$(query 'soh_up{job="soh"}')
    [ "$up" = "$expected" ] && break
    sleep 0.5
done
[ "$up" = "$expected" ] || fail "soh_up read: ${up:-nothing}"
echo "soh_up by station:"
echo "$up"
battery=$(query 'soh_field_value{job="soh",name="battery"}')
echo "battery by station:"
echo "$battery"
python3 -c 'import sys
rows = [line.split() for line in sys.argv[1].splitlines()]
assert [r[0] for r in rows] == ["127.0.0.71", "127.0.0.72"], rows
assert all(11.0 <= float(r[1]) <= 15.0 for r in rows), rows' "$battery" || fail "battery read: ${battery:-nothing}"
# The station's uptime, time and sequence move on with every reply: over ten
# scrapes and more, it keeps the same series (every series seen in the last
# 20 s is one of those there now), and its text fields only as asked.
for _ in $(seq 60); do
    scrapes=$(query 'count_over_time(up{job="soh",instance="127.0.0.71"}[20s])')
    [ "${scrapes#* }" -ge 11 ] 2>/dev/null && break
    sleep 0.5
done
[ "${scrapes#* }" -ge 11 ] 2>/dev/null || fail "Prometheus scraped the station ${scrapes#* } times in 30 s, not ten and more"
now=$(query 'count({job="soh",instance="127.0.0.71"})')
seen=$(query 'count(last_over_time({job="soh",instance="127.0.0.71"}[20s]))')
echo "series of one station: ${now#* } now, ${seen#* } in the last 20 s"
[ -n "$now" ] && [ "$now" = "$seen" ] || fail "the station's series changed from scrape to scrape: ${now:-none} now, ${seen:-none} seen"
info=$(query 'count(soh_field_info{job="soh",instance="127.0.0.71"})')
[ "${info#* }" = 2 ] || fail "soh_field_info series of one station: ${info:-none}, not 2 (station and status)"
secure=$(query 'soh_up{job="soh_tls"}')
[ "$secure" = "127.0.0.71 1" ] || fail "soh_up over TLS with the password: ${secure:-nothing}"
refused=$(query 'up{job="soh_no_password"}')
[ "$refused" = "127.0.0.71 0" ] || fail "a scrape without the password was not refused: ${refused:-nothing}"
echo "over TLS: soh_up $secure with the password; up $refused without it"
# Sharded: every station scraped, each by one shard only.
for _ in $(seq 60); do
    sharded=$(query 'count by (instance) (up{job=~"soh_shard_.*"})')
    [ "$sharded" = $'127.0.0.71 1\n127.0.0.72 1\n127.0.0.73 1' ] && break
    sleep 0.5
done
[ "$sharded" = $'127.0.0.71 1\n127.0.0.72 1\n127.0.0.73 1' ] || fail "sharded scrapes by station: ${sharded:-none}"
first=$(query 'count(up{job="soh_shard_0"})')
first=${first# }
second=$(query 'count(up{job="soh_shard_1"})')
second=${second# }
echo "sharded over two exporters by hashmod: each station scraped once (${first:-0} and ${second:-0} stations)"
# The dashboard, offline: every panel's and variable's query parsed by
# promtool, answered by this Prometheus, and naming only metrics it scraped
# (or the shipped rules record).
for _ in $(seq 60); do
    [ "$(query 'up{job="soh_exporter"}')" = "$exporter 1" ] && break
    sleep 0.5
done
python3 - "$docs/soh-dashboard.json" "$work/dashboard-rules.yml" <<'PY' || fail "the dashboard is no valid JSON with queries"
import json, sys
board = json.load(open(sys.argv[1]))
exprs = [t["expr"] for p in board["panels"] for t in p["targets"]]
assert len(exprs) >= 6 and board["templating"]["list"], "panels or variables missing"
def concrete(e):
    return e.replace("$job", "soh").replace("$station", ".*").replace("$__rate_interval", "1m")
with open(sys.argv[2], "w") as out:
    out.write("groups:\n  - name: dashboard\n    rules:\n")
    for i, e in enumerate(exprs):
        out.write("      - record: dashboard:panel%d\n        expr: %s\n" % (i, json.dumps(concrete(e))))
with open(sys.argv[2] + ".exprs", "w") as out:
    out.write("\n".join(concrete(e) for e in exprs) + "\n")
PY
promtool check rules "$work/dashboard-rules.yml" >/dev/null || fail "promtool cannot parse a query of the dashboard"
names=$(curl -fsS --max-time 5 "http://$web/api/v1/label/__name__/values" | python3 -c 'import json, sys
print("\n".join(json.load(sys.stdin)["data"]))')
while IFS= read -r expr; do
    answer=$(curl -fsS --max-time 5 "http://$web/api/v1/query" --data-urlencode "query=$expr" 2>/dev/null || true)
    [[ $answer == *'"status":"success"'* ]] || fail "the dashboard's query failed in Prometheus: $expr ($answer)"
    for metric in $(grep -oE '\b(soh_[a-z_]+|up)\b' <<<"$expr" | sort -u); do
        grep -qx "$metric" <<<"$names" || fail "the dashboard names $metric, which no scrape gave"
    done
done <"$work/dashboard-rules.yml.exprs"
echo "the dashboard's $(wc -l <"$work/dashboard-rules.yml.exprs") queries parsed, answered and naming scraped metrics only"
echo "Prometheus scraped the stations through the exporter"
