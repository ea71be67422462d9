#!/usr/bin/python3
"""The README's run command as a newcomer types it, from a clean clone.

Clones the source, then runs `bash scripts/run.sh` there on a virtual X
server of its own (no window manager): waits for the window, clicks SOH
REQUEST with the mouse, waits for the simulator's reply in the list (read
over the accessibility bus, as a screen reader reads it), clicks EXIT, and
checks that run.sh ended and took the simulator with it. Then runs run.sh
with no display and runs the commands its hint prints, as printed: they must
bring the simulator's reply on the command line.
Run inside a D-Bus session (dbus-run-session --).
Usage: run_command.py SOURCE-DIR
Prints a line per step; exits 0 when all passed, 77 (skipped, with the
reason) when the source is not a git clone.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "atspi"))
from atspi_helpers import application, centre, click, find, start_x, wait_for  # noqa: E402

BUILD_SECONDS = 900  # a first build of the two programs on two cores takes 3 to 4 minutes


def simulators_of(clone):
    """Processes still running the clone's station simulator."""
    out = subprocess.run(["pgrep", "-f", os.path.join(clone, "build/station/peer-a-station-simulator")],
                         capture_output=True, text=True).stdout
    return out.split()


def with_window(clone, failures):
    server, display = start_x()
    env = dict(os.environ, DISPLAY=display, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    for name in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    log = open(os.path.join(clone, "run.log"), "w+")
    run = subprocess.Popen(["bash", "scripts/run.sh"], cwd=clone, env=env, stdout=log, stderr=subprocess.STDOUT)
    bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    try:
        def control(role, name):
            if run.poll() is not None:
                return None
            return find(application("peer_a"), role, name)

        # Until the window is up, or run.sh has ended without one.
        request = wait_for(lambda: run.poll() is not None or control("push button", "SOH REQUEST"), BUILD_SECONDS, 0.5)
        if request is None or request is True:
            log.seek(0)
            failures.append("run.sh brought up no window (status %s): %s" % (run.poll(), log.read()[-2000:]))
            return
        print("PASS  bash scripts/run.sh: the window is up")
        click(env, centre(request))
        replies = wait_for(lambda: control("list", "Fields of the received SOH replies"))
        counted = wait_for(lambda: replies is not None and replies.childCount > 1 and replies)
        if counted is None:
            failures.append("no reply in the list after SOH REQUEST was clicked")
            return
        first = replies.getChildAtIndex(1).name
        print("PASS  SOH REQUEST clicked: the simulator's reply is in the list (%r ...)" % first)
        click(env, centre(control("push button", "EXIT")))
        try:
            status = run.wait(20)
        except subprocess.TimeoutExpired:
            failures.append("EXIT clicked, and run.sh went on")
            return
        left = wait_for(lambda: not simulators_of(clone), 5)
        if status != 0 or not left:
            failures.append("after EXIT run.sh ended with %d, simulators left: %s" % (status, simulators_of(clone)))
            return
        print("PASS  EXIT clicked: run.sh ended (status 0) and the simulator with it")
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
        for pid in simulators_of(clone):
            subprocess.run(["kill", pid])
        bus.terminate()
        server.terminate()
        server.wait()
        log.close()


def without_display(clone, failures):
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    said = subprocess.run(["bash", "scripts/run.sh"], cwd=clone, env=env, capture_output=True, text=True)
    hint = [line[4:] for line in said.stderr.splitlines() if line.startswith("    ")]
    if said.returncode == 0 or not hint:
        failures.append("run.sh with no display: status %d, no hint: %s" % (said.returncode, said.stderr))
        return
    done = subprocess.run(["bash", "-c", "\n".join(["set -e"] + hint)], cwd=clone, env=env, capture_output=True,
                          text=True, timeout=BUILD_SECONDS)
    # The text format prints the reply's fields a line each; the simulator names itself KD70.
    if done.returncode != 0 or "KD70" not in done.stdout.splitlines():
        failures.append("the hint's commands (%s): status %d, said %s %s" % (
            "; ".join(hint), done.returncode, done.stdout[-1000:], done.stderr[-1000:]))
        return
    print("PASS  run.sh with no display says so, and its hint, run as printed, brings the reply (%d fields)"
          % len(done.stdout.splitlines()))


def main():
    source = sys.argv[1]
    if subprocess.run(["git", "-C", source, "rev-parse", "--git-dir"], capture_output=True).returncode != 0:
        print("SKIP: %s is not a git clone, so no clean clone can be made of it" % source)
        return 77
    clone = tempfile.mkdtemp(prefix="peer-a-clone-")
    failures = []
    try:
        subprocess.run(["git", "clone", "-q", source, clone], check=True)
        with_window(clone, failures)
        if not failures:
            without_display(clone, failures)
    finally:
        shutil.rmtree(clone, ignore_errors=True)
    for failure in failures:
        print("FAIL  " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
