#!/bin/sh
# Runs a test in a network namespace of its own with only loopback: name
# lookups there reach no name server but the test's own
# (tests/fakenameserver.h on 127.0.0.1, named by tests/resolv.conf, with
# PEERA_TEST_NAMESERVER set), and the fixed ports are the test's alone.
# As root the namespace is made directly; on a developer's own account inside
# a user namespace of its own (unshare -r), where the account is root only
# over that namespace. Where neither can be made, the test runs as it is and
# skips what would leave the machine.
here=$(cd "$(dirname "$0")" && pwd)
for user in "" -r; do
    # $user is empty or one word: unquoted on purpose.
    # shellcheck disable=SC2086
    if unshare $user -n -m true 2>/dev/null; then
        exec unshare $user -n -m sh -c '
            ip link set lo up || exit 1
            if mount --bind "$0" /etc/resolv.conf 2>/dev/null; then
                export PEERA_TEST_NAMESERVER=1
            fi
            exec "$@"' "$here/resolv.conf" "$@"
    fi
done
exec "$@"
