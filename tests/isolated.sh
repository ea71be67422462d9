#!/bin/sh
# Runs a test in a network namespace of its own with only loopback, where it
# can (root): name lookups there reach no name server. Elsewhere it runs as
# it is, and the test skips what would leave the machine.
if unshare -n true 2>/dev/null; then
    exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
