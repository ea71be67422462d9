#!/bin/sh
# Runs a test in a network namespace of its own with only loopback, where it
# can (root): name lookups there reach no name server but the test's own
# (tests/fakenameserver.h on 127.0.0.1, named by tests/resolv.conf, with
# PEERA_TEST_NAMESERVER set). Elsewhere it runs as it is, and the test skips
# what would leave the machine.
here=$(cd "$(dirname "$0")" && pwd)
if unshare -n -m true 2>/dev/null; then
    exec unshare -n -m sh -c '
        ip link set lo up || exit 1
        if mount --bind "$0" /etc/resolv.conf 2>/dev/null; then
            export PEERA_TEST_NAMESERVER=1
        fi
        exec "$@"' "$here/resolv.conf" "$@"
fi
exec "$@"
