# Sourced by the build scripts. with_progress WHAT LOG COMMAND...: runs the
# command with its output in LOG and, while it runs, prints a line every
# minute: what it builds, how long so far, and where the log is. Returns the
# command's status; on failure the log's last lines are shown.
with_progress() {
    local what=$1 log=$2
    shift 2
    local started=$SECONDS
    "$@" >>"$log" 2>&1 &
    local job=$!
    local next=$((started + 60))
    while kill -0 "$job" 2>/dev/null; do
        sleep 2
        if [ $SECONDS -ge $next ] && kill -0 "$job" 2>/dev/null; then
            # Ninja's "[done/all]" where the log has one.
            local step
            step=$(tail -c 4096 "$log" 2>/dev/null | grep -a -o '^\[[0-9]*/[0-9]*\]' | tail -n 1)
            echo "  ... $what${step:+ $step}: $(((SECONDS - started) / 60)) min so far (log: $log)"
            next=$((next + 60))
        fi
    done
    local status=0
    wait "$job" || status=$?
    [ $status -eq 0 ] || tail -40 "$log"
    return $status
}
