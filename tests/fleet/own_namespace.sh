# Sourced by the fleet tests: runs the test again in a network namespace of
# its own, with loopback up (its ports are its own there), or skips it where
# none can be made.
if [ "${PEERA_IN_NAMESPACE:-}" != 1 ]; then
    unshare -n true 2>/dev/null || { echo "SKIP: no network namespace can be made here"; exit 77; }
    PEERA_IN_NAMESPACE=1 exec unshare -n bash "$0" "$@"
fi
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
ip link set lo up
