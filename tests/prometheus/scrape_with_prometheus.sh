#!/usr/bin/env bash
# Debian's Prometheus scraping peer A's exporter: promtool checks the example
# configuration and rules in docs/, then Prometheus scrapes, every second,
# three simulated stations on loopback through the exporter (two answering,
# one silent), and its HTTP API must give soh_up 1, 1 and 0, and the
# answering stations' battery.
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

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

"$simulator" --address 127.0.0.71-127.0.0.73 --silent 127.0.0.73 >"$work/simulator.log" 2>&1 &
pids+=($!)
# Started with a shell's small soft limit of open files: it raises it to the hard one.
(ulimit -Sn 256; exec "$peer_a" --exporter 127.0.0.1:0 --local-port 0 \
    --names ,station,seq,time,battery,,,,,uptime,status --info-fields station,status) >"$work/exporter.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
    exporter=$(sed -n 's|^peer A exporter: http://\([0-9.:]*\)/probe.*|\1|p' "$work/exporter.log")
    [ -n "$exporter" ] && break
    sleep 0.1
done
[ -n "$exporter" ] || fail "the exporter did not start"
files=$(awk '/^Max open files/ { print $4, $5 }' "/proc/${pids[1]}/limits")
[ "${files% *}" = "${files#* }" ] && [ "${files% *}" != 256 ] \
    || fail "the exporter kept a soft limit of open files below its hard one: $files"
echo "open files, soft and hard: $files"

web=127.0.0.1:$(free_port)
cat >"$work/prometheus.yml" <<YAML
global:
  scrape_interval: 1s
  scrape_timeout: 1s
scrape_configs:
  - job_name: soh
    metrics_path: /probe
    static_configs:
      - targets: [127.0.0.71, 127.0.0.72, 127.0.0.73]
    relabel_configs:
      - source_labels: [__address__]
        target_label: __param_target
      - source_labels: [__param_target]
        target_label: instance
      - target_label: __address__
        replacement: $exporter
YAML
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
sleep 12
now=$(query 'count({job="soh",instance="127.0.0.71"})')
seen=$(query 'count(last_over_time({job="soh",instance="127.0.0.71"}[20s]))')
echo "series of one station: ${now#* } now, ${seen#* } in the last 20 s"
[ -n "$now" ] && [ "$now" = "$seen" ] || fail "the station's series changed from scrape to scrape: ${now:-none} now, ${seen:-none} seen"
info=$(query 'count(soh_field_info{job="soh",instance="127.0.0.71"})')
[ "${info#* }" = 2 ] || fail "soh_field_info series of one station: ${info:-none}, not 2 (station and status)"
echo "Prometheus scraped the stations through the exporter"
