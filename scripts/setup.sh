#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, if
# any is missing. Usage: scripts/setup.sh [extra-package ...]
#
# The machine's services are left as they were: a package that ships a
# service (Prometheus, Nagios) is installed without starting it, and a
# service that its install enabled is disabled again; the tests start what
# they need themselves, on their own ports and folders.
set -euo pipefail

packages=(cmake ninja-build g++ ccache git qt6-base-dev libcrypt-dev libyaml-dev libssl-dev qt6-websockets-dev fonts-liberation2 xvfb xauth
    "$@")

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "Need root or sudo to install: ${missing[*]}" >&2; exit 1; }
    sudo="sudo"
fi

# The services enabled now, as systemd and the init scripts have them.
enabled_services() {
    ls -1 /etc/systemd/system/*.wants/ 2>/dev/null | grep -E '\.(service|socket|timer)$' || true
    ls -1 /etc/rc[2-5].d/ 2>/dev/null | sed -n 's/^S[0-9][0-9]//p' || true
}
before=$(enabled_services | sort -u)

# invoke-rc.d and deb-systemd-invoke ask policy-rc.d before starting a
# service: 101 says no. One the machine has already is left alone.
policy=/usr/sbin/policy-rc.d
own_policy=""
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n# Made by peer A'"'"'s scripts/setup.sh for the length of an install.\nexit 101\n' |
        $sudo tee "$policy" >/dev/null
    $sudo chmod 755 "$policy"
    own_policy=1
fi
trap '[ -n "$own_policy" ] && $sudo rm -f "$policy"' EXIT

export DEBIAN_FRONTEND=noninteractive
# Another install (an unattended upgrade on a fresh desktop) may hold the
# package manager's lock: wait for it, up to 10 minutes.
wait_for_lock=(-o DPkg::Lock::Timeout=600)
source "$(dirname "$0")/progress.sh"
log=$(mktemp)
trap '[ -n "$own_policy" ] && $sudo rm -f "$policy"; rm -f "$log"' EXIT
with_progress "installing ${#missing[@]} packages" "$log" $sudo apt-get "${wait_for_lock[@]}" update -qq
with_progress "installing ${#missing[@]} packages" "$log" \
    $sudo apt-get "${wait_for_lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"

# What the install enabled is disabled again.
for service in $(comm -13 <(echo "$before") <(enabled_services | sort -u)); do
    case $service in
        *.service | *.socket | *.timer)
            $sudo systemctl disable --quiet "$service" 2>/dev/null || $sudo rm -f /etc/systemd/system/*.wants/"$service" ;;
        *) $sudo update-rc.d "$service" disable >/dev/null 2>&1 || true ;;
    esac
    echo "Not enabled: $service (installed for the tests, which start their own)"
done
