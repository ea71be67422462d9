#!/usr/bin/env bash
# Nagios 4 itself runs peer_a --query as a service check, on its own schedule,
# with the commands the package installs (packaging/monitoring/
# peer-a-nagios.cfg, /usr/bin/peer_a in it taken for the built one), against
# three simulated stations on loopback: one that answers, one that stays
# silent and one whose battery is low. The states, outputs and performance
# data are read back from Nagios's status file. The three checks, which
# Nagios starts at once, share UDP port 50001. Runs in a network namespace of
# its own, for that port.
# Usage: tests/nagios/check_with_nagios.sh PEER_A STATION_SIMULATOR
set -uo pipefail
peer_a=$(realpath "$1")
simulator=$2
source "$(dirname "$0")/../fleet/own_namespace.sh"
commands=$(dirname "$0")/../../packaging/monitoring/peer-a-nagios.cfg
nagios=/usr/sbin/nagios4
[ -x "$nagios" ] || { echo "SKIP: Debian's nagios4-core is not installed"; exit 77; }
work=$(mktemp -d)
station=
engine=
trap 'kill $station $engine 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; [ -f "$work/nagios.log" ] && tail -n 20 "$work/nagios.log"; exit 1; }

"$simulator" --address 127.0.4.1-127.0.4.3 --silent 127.0.4.2 --low-battery 127.0.4.3 >"$work/station.log" 2>&1 &
station=$!
for _ in $(seq 50); do grep -q listening "$work/station.log" && break; sleep 0.1; done
grep -q listening "$work/station.log" || fail "the station simulator did not start: $(cat "$work/station.log")"

user=$(id -un)
group=$(id -gn)
mkdir -p "$work/checkresults"
cat >"$work/nagios.cfg" <<CFG
log_file=$work/nagios.log
cfg_file=$work/objects.cfg
cfg_file=$work/peer-a.cfg
object_cache_file=$work/objects.cache
precached_object_file=$work/objects.precache
resource_file=$work/resource.cfg
status_file=$work/status.dat
status_update_interval=1
nagios_user=$user
nagios_group=$group
check_external_commands=0
command_file=$work/nagios.cmd
query_socket=$work/nagios.qh
lock_file=$work/nagios.lock
temp_file=$work/nagios.tmp
temp_path=$work
check_result_path=$work/checkresults
check_result_reaper_frequency=1
retain_state_information=0
state_retention_file=$work/retention.dat
interval_length=1
service_inter_check_delay_method=n
max_service_check_spread=1
execute_host_checks=0
enable_notifications=0
enable_event_handlers=0
enable_flap_detection=0
process_performance_data=0
use_syslog=0
illegal_macro_output_chars=\`~\$&|'"<>
CFG
: >"$work/resource.cfg"
sed "s|/usr/bin/peer_a|$peer_a|" "$commands" >"$work/peer-a.cfg"
{
    cat <<OBJ
define timeperiod {
    timeperiod_name always
    alias           always
    sunday 00:00-24:00
    monday 00:00-24:00
    tuesday 00:00-24:00
    wednesday 00:00-24:00
    thursday 00:00-24:00
    friday 00:00-24:00
    saturday 00:00-24:00
}
define command {
    command_name none
    command_line /bin/true
}
define contact {
    contact_name                  nobody
    host_notifications_enabled    0
    service_notifications_enabled 0
    host_notification_period      always
    service_notification_period   always
    host_notification_options     n
    service_notification_options  n
    host_notification_commands    none
    service_notification_commands none
}
OBJ
    for host in answering:127.0.4.1:check_soh_battery!11.8:!10.5: silent:127.0.4.2:check_soh \
        low-battery:127.0.4.3:check_soh_battery!11.8:!10.5:; do
        name=${host%%:*}
        rest=${host#*:}
        address=${rest%%:*}
        command=${rest#*:}
        cat <<OBJ
define host {
    host_name             $name
    address               $address
    max_check_attempts    1
    check_period          always
    contacts              nobody
    notification_interval 0
    notification_period   always
}
define service {
    host_name             $name
    service_description   SOH
    check_command         $command
    max_check_attempts    1
    check_interval        30
    retry_interval        30
    check_period          always
    contacts              nobody
    notification_interval 0
    notification_period   always
}
OBJ
    done
} >"$work/objects.cfg"

"$nagios" -v "$work/nagios.cfg" >"$work/verify.log" 2>&1 || { cat "$work/verify.log"; fail "Nagios refused the configuration"; }
"$nagios" "$work/nagios.cfg" >"$work/nagios.out" 2>&1 &
engine=$!

# Nagios's own account of each service: host, state, output, long output,
# performance data, once all three were checked.
read_status() {
    python3 - "$work/status.dat" <<'PY'
import sys
blocks, block = [], None
try:
    lines = open(sys.argv[1], encoding="utf-8", errors="replace").read().splitlines()
except OSError:
    sys.exit(1)
for line in lines:
    line = line.strip()
    if line == "servicestatus {":
        block = {}
    elif line == "}" and block is not None:
        blocks.append(block)
        block = None
    elif block is not None and "=" in line:
        key, value = line.split("=", 1)
        block[key] = value
checked = [b for b in blocks if b.get("has_been_checked") == "1"]
if len(checked) < 3:
    sys.exit(1)
for b in sorted(checked, key=lambda b: b["host_name"]):
    print("\t".join([b["host_name"], b["current_state"], b["plugin_output"], b["long_plugin_output"],
                     b["performance_data"]]))
PY
}
status=
for _ in $(seq 60); do
    status=$(read_status) && break
    kill -0 $engine 2>/dev/null || fail "Nagios stopped: $(cat "$work/nagios.out")"
    sleep 1
done
[ -n "$status" ] || fail "Nagios did not check all three stations in 60 s"

field() { printf '%s\n' "$status" | awk -F '\t' -v host="$1" -v n="$2" '$1 == host { print $n }'; }
ok=true
check() { # host, what, value, pattern
    if [[ $3 =~ $4 ]]; then echo "ok: $1 $2: $3"; else echo "FAIL: $1 $2: $3 (expected /$4/)"; ok=false; fi
}
check answering state "$(field answering 2)" '^0$'
check answering output "$(field answering 3)" '^SOH OK - 11 fields from 127\.0\.4\.1 in [0-9]+ ms$'
check answering "long output" "$(field answering 4)" 'station: "KD70"'
check answering "performance data" "$(field answering 5)" '^time=[0-9.]+s;;;0 fields=11 seq=[0-9]+ battery=1[2-4]\.[0-9]+V;11\.8:;10\.5: '
check silent state "$(field silent 2)" '^2$'
check silent output "$(field silent 3)" '^SOH CRITICAL - no reply from "127\.0\.4\.2" after 3 requests in [0-9.]+ s$'
check silent "performance data" "$(field silent 5)" '^time=[0-9.]+s;;;0 fields=0$'
check low-battery state "$(field low-battery 2)" '^1$'
check low-battery output "$(field low-battery 3)" '^SOH WARNING - battery 11\.[0-4][0-9]* \(warning below 11\.8\)$'
check low-battery "performance data" "$(field low-battery 5)" ' battery=11\.[0-4][0-9]*V;11\.8:;10\.5: '
$ok || fail "Nagios saw other states than expected"
echo "nagios: OK, CRITICAL and WARNING as expected"
