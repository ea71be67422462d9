#!/usr/bin/env bash
# The packaged unit under a systemd of the test's own (PID 1 of a PID, mount
# and network namespace): with TLS and a key kept for root alone, the service
# fails for want of the key, as the unit's dynamic user cannot read it; with
# the drop-in of docs/exporter-tls.conf (LoadCredential=), it starts and
# serves over TLS; systemctl reload re-reads its files; systemctl stop ends
# it cleanly. Needs root and systemd.
# Usage: service.sh PEER_A SOURCE_DIR
set -euo pipefail
peer_a=$1
source_dir=$2
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root, for a systemd of its own"; exit 77; }
for tool in unshare nsenter curl openssl; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ -x /lib/systemd/systemd ] || { echo "SKIP: systemd is not installed"; exit 77; }
work=$(mktemp -d)
systemd_pid=
cleanup() {
    # PID 1 of the namespace takes everything in it along.
    [ -n "$systemd_pid" ] && kill -KILL "$systemd_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# That systemd sees the machine's files: it gets /tmp, /run and /var/tmp of
# its own (a booting systemd empties /tmp), and only what it needs runs.
# What would write to the machine's disk or /dev at boot is masked, and it
# boots to basic.target, not to the machine's own services.
masked="systemd-tmpfiles-setup.service systemd-tmpfiles-setup-dev.service systemd-tmpfiles-clean.service
    systemd-tmpfiles-clean.timer systemd-sysusers.service systemd-journal-flush.service systemd-random-seed.service
    systemd-update-utmp.service systemd-machine-id-commit.service systemd-firstboot.service ldconfig.service
    systemd-update-done.service systemd-journal-catalog-update.service systemd-hwdb-update.service
    systemd-journald-dev-log.socket systemd-initctl.socket dev-hugepages.mount dev-mqueue.mount"
unshare --pid --fork --mount --mount-proc --net sh -c '
    set -e
    mount --make-rprivate /
    for folder in /tmp /run /var/tmp; do mount -t tmpfs -o mode=1777 tmpfs "$folder"; done
    chmod 0755 /run
    mkdir -p /run/systemd/system
    for unit in $0; do ln -s /dev/null "/run/systemd/system/$unit"; done
    exec env container=peer-a-test /lib/systemd/systemd --system --unit=basic.target' "$masked" \
    >"$work/systemd.log" 2>&1 &
starter=$!
for _ in $(seq 100); do
    systemd_pid=$(pgrep -P "$starter" || true)
    [ -n "$systemd_pid" ] && break
    sleep 0.1
done
[ -n "$systemd_pid" ] || { echo "SKIP: no systemd would start here"; exit 77; }
inside() { nsenter -t "$systemd_pid" -m -p -n "$@"; }
state=
for _ in $(seq 150); do
    state=$(inside systemctl is-system-running 2>/dev/null || true)
    [[ $state == running || $state == degraded ]] && break
    sleep 0.2
done
[[ $state == running || $state == degraded ]] || { echo "SKIP: systemd did not come up ($state)"; exit 77; }
inside ip link set lo up

# Files go in through standard input: the namespace's /tmp may not be ours.
put() { # path mode: standard input to path, inside
    inside sh -c "cat >'$1' && chmod $2 '$1'"
}
inside mkdir -p /run/peer-a-test /run/systemd/system/peer-a-exporter.service.d
put /run/peer-a-test/peer_a 0755 <"$peer_a"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=peer-a-test" \
    -addext "subjectAltName=IP:127.0.0.1" -keyout "$work/exporter.key" -out "$work/exporter.crt" 2>/dev/null
put /run/peer-a-test/exporter.crt 0644 <"$work/exporter.crt"
put /run/peer-a-test/exporter.key 0600 <"$work/exporter.key" # as openssl leaves it: root's alone
hash=$(python3 -W ignore -c 'import crypt; print(crypt.crypt("secret", crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=16)))')
web_config() { # directory of the certificate and key
    printf 'tls_server_config:\n  cert_file: %s/exporter.crt\n  key_file: %s/exporter.key\nbasic_auth_users:\n  prom: %s\n' \
        "$1" "$1" "$hash"
}
sed "s|^PEER_A_EXPORTER_ARGS=\"\\(.*\\)\"|PEER_A_EXPORTER_ARGS=\"\\1 --web-config /run/peer-a-test/web.yml\"|" \
    "$source_dir/packaging/peer-a-exporter.default" | put /run/peer-a-test/default 0644
sed "s|/usr/bin/peer_a|/run/peer-a-test/peer_a|; s|/etc/default/peer-a-exporter|/run/peer-a-test/default|" \
    "$source_dir/packaging/peer-a-exporter.service" | put /run/systemd/system/peer-a-exporter.service 0644
# A peer_a built with AddressSanitizer checks for leaks at its end through
# ptrace, which the unit's system call filter denies, as it should: there
# the leak check is left to the suites.
if nm "$peer_a" 2>/dev/null | grep -c __asan_init >/dev/null; then
    printf '[Service]\nEnvironment=ASAN_OPTIONS=detect_leaks=0\n' |
        put /run/systemd/system/peer-a-exporter.service.d/sanitizer.conf 0644
fi

# As the docs first had it: the key where root keeps it. The service fails.
web_config /run/peer-a-test | put /run/peer-a-test/web.yml 0644
inside systemctl daemon-reload
inside systemctl start peer-a-exporter || true
sleep 1
if inside journalctl -u peer-a-exporter --no-pager 2>/dev/null | grep -q 'exporter.key: Permission denied'; then
    echo "without the drop-in: the service's user cannot read root's key, as expected"
else
    fail "without the drop-in: $(inside journalctl -u peer-a-exporter --no-pager -o cat | tail -n 25)"
fi
inside systemctl stop peer-a-exporter || true
inside systemctl reset-failed peer-a-exporter 2>/dev/null || true

# With the drop-in: systemd hands the service its copies. Tried where this
# systemd can hand a credential to a service of another user at all.
echo "credential" | put /run/peer-a-test/probe 0600
handed=$(inside systemd-run -q -p User=nobody -p LoadCredential=probe:/run/peer-a-test/probe --wait -P \
    sh -c 'cat "$CREDENTIALS_DIRECTORY/probe"' 2>&1 || true)
if [ "$handed" = credential ]; then
    sed "s|/etc/peer-a/|/run/peer-a-test/|g" "$source_dir/docs/exporter-tls.conf" \
        | put /run/systemd/system/peer-a-exporter.service.d/tls.conf 0644
    web_config /run/credentials/peer-a-exporter.service | put /run/peer-a-test/web.yml 0644
    how="with LoadCredential="
else
    echo "NOTE: this systemd hands no credential to a service of another user (systemd-run said: ${handed:0:100});" \
        "the drop-in is not tried here, the service is given a key it may read instead"
    inside chmod 0644 /run/peer-a-test/exporter.key
    how="with a key it may read"
fi
inside systemctl daemon-reload
inside systemctl start peer-a-exporter || fail "start: $(inside journalctl -u peer-a-exporter --no-pager -o cat | tail -n 25)"
answer=
for _ in $(seq 50); do
    answer=$(inside curl -sk -u prom:secret -w '\n%{http_code}' https://127.0.0.1:9850/metrics 2>/dev/null || true)
    [[ $answer == *200 ]] && break
    sleep 0.1
done
if [[ $answer == *$'\nsoh_exporter_build_info'*200 ]]; then
    echo "$how: the service serves over TLS, to its user"
else
    fail "$how: $answer $(inside journalctl -u peer-a-exporter --no-pager -o cat | tail -n 25)"
fi
[[ $(inside curl -sk -w '%{http_code}' -o /dev/null https://127.0.0.1:9850/metrics) == 401 ]] \
    || fail "served without a password"

inside systemctl reload peer-a-exporter || fail "systemctl reload"
sleep 0.5
inside journalctl -u peer-a-exporter --no-pager | grep -q "configuration was reloaded" \
    && echo "systemctl reload: the files read again" \
    || fail "systemctl reload: $(inside journalctl -u peer-a-exporter --no-pager -o cat | tail -n 25)"
inside systemctl stop peer-a-exporter
result=$(inside systemctl show -p Result --value peer-a-exporter)
[ "$result" = success ] && echo "systemctl stop: ended cleanly" ||
    fail "systemctl stop: result $result: $(inside journalctl -u peer-a-exporter --no-pager -o cat | tail -n 25)"

[ $failures -eq 0 ] && echo "service: the packaged unit starts and serves over TLS $how"
[ $failures -eq 0 ]
