# Sourced by the fleet tests: runs the test again in a network namespace of
# its own, with loopback up (its ports are its own there), or skips it where
# none can be made. Off root, the namespace is made inside a user namespace.
if [ "${PEERA_IN_NAMESPACE:-}" != 1 ]; then
    for user in "" -r; do
        # shellcheck disable=SC2086
        if unshare $user -n true 2>/dev/null; then
            PEERA_IN_NAMESPACE=1 exec unshare $user -n bash "$0" "$@"
        fi
    done
    echo "SKIP: no network namespace can be made here"
    exit 77
fi
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
ip link set lo up
