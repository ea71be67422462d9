#!/bin/sh
# An isolated suite on an account that is not root, as on a developer's own:
# isolated.sh then makes its network namespace inside a user namespace, and
# the suite must get its own name server there (none of its cases skipped for
# want of one). Run as root, this drops to the user nobody first.
# Usage: unprivileged.sh SUITE
suite=$1
[ "$(id -u)" = 0 ] || { echo "SKIP: not root: every isolated suite runs this way here already"; exit 77; }
command -v setpriv >/dev/null && id nobody >/dev/null 2>&1 || { echo "SKIP: no setpriv or no user nobody"; exit 77; }
as_nobody() { setpriv --reuid=nobody --regid=65534 --clear-groups env HOME=/tmp "$@"; }
as_nobody test -x "$suite" || { echo "SKIP: the user nobody cannot reach $suite"; exit 77; }
as_nobody unshare -r -n -m true 2>/dev/null || { echo "SKIP: user namespaces are off for unprivileged users"; exit 77; }
cd /tmp || exit 1
exec setpriv --reuid=nobody --regid=65534 --clear-groups env HOME=/tmp sh "$(dirname "$0")/isolated.sh" \
    sh -c '[ "${PEERA_TEST_NAMESERVER:-}" = 1 ] || { echo "FAIL: no name server of the test'"'"'s own"; exit 1; }
           exec "$0" "$@"' "$suite"
