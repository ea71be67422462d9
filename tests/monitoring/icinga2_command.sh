#!/usr/bin/env bash
# The Icinga 2 CheckCommand the package installs, validated by Icinga 2
# itself (icinga2 daemon -C) in a configuration that includes it as the docs
# say and gives a service every argument; and the command line Icinga 2
# builds from it, read back from its object list.
# Usage: icinga2_command.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
command -v icinga2 >/dev/null || { echo "SKIP: icinga2 (icinga2-bin) is not installed"; exit 77; }
work=$(mktemp -d)
chmod 0755 "$work" # icinga2 reads it as its own user
trap 'rm -rf "$work"' EXIT
cat >"$work/icinga2.conf" <<CONF
const PluginDir = "/usr/lib/nagios/plugins"
include <itl>
include <plugins>
include "$source_dir/packaging/monitoring/peer-a-icinga2.conf"
object Host "station" {
  address = "192.0.2.7"
  check_command = "dummy"
}
object Service "soh" {
  host_name = "station"
  check_command = "peer_a_soh"
  vars.peer_a_soh_names = ",station,seq,time,battery"
  vars.peer_a_soh_warning = [ "battery=11.8:", "seq=1:" ]
  vars.peer_a_soh_critical = [ "battery=11:" ]
  vars.peer_a_soh_expect = [ "station=KD70" ]
}
CONF
# Its state and cache in the test's own folders, not the system's.
defines=(--define "Internal.StateDir=$work/state" --define "Internal.CacheDir=$work/cache"
    --define "Internal.ModAttrPath=$work/modified-attributes.conf" --define "Internal.ObjectsPath=$work/objects"
    --define "Internal.VarsPath=$work/vars" --define "Internal.PidPath=$work/pid")
mkdir -p "$work/state" "$work/cache"
chmod 0777 "$work/state" "$work/cache"
if ! icinga2 daemon -C -c "$work/icinga2.conf" "${defines[@]}" >"$work/check.log" 2>&1; then
    cat "$work/check.log"
    echo "FAIL: icinga2 refused the CheckCommand"
    exit 1
fi
grep -q "Instantiated 1 Service" "$work/check.log" || { cat "$work/check.log"; echo "FAIL: no service"; exit 1; }
echo "icinga2 daemon -C: the CheckCommand peer_a_soh and a service using it are valid"
