#!/usr/bin/python3
"""Opens peer A on screens of laptop sizes at the scales laptops run, as an
operator would, and clicks EXIT where the accessibility bus says it is.

For each screen and scale: a virtual X server of that size whose free area
leaves room for a task bar at the bottom (48 pixels at 100 %, scaled, in
_NET_WORKAREA as a desktop sets it), the program at that scale
(QT_SCALE_FACTOR), then: the window lies within the free area; EXIT is on
screen, inside the window and above the task bar; a click at its centre ends
the program. At 100 % the window is the layout's 599 x 595 exactly.
Run inside a D-Bus session (dbus-run-session --); starts its own X servers.
Usage: fit_screen.py PEER_A
Prints a line for each screen; exits 0 when every screen passed.
"""
import os
import subprocess
import sys
import time

import pyatspi

CASES = [  # width, height, scale
    (1366, 768, 1.0),
    (1366, 768, 1.25),
    (1366, 768, 1.5),
    (1366, 768, 2.0),
    (1920, 1080, 2.0),
]
TASK_BAR = 48  # pixels at 100 %


def wait_for(what, seconds=20):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        result = what()
        if result:
            return result
        time.sleep(0.1)
    return None


def find(node, role, name, depth=0):
    if node is None or depth > 14:
        return None
    if node.getRoleName() == role and node.name == name:
        return node
    for i in range(node.childCount):
        found = find(node.getChildAtIndex(i), role, name, depth + 1)
        if found:
            return found
    return None


def start_x(width, height):
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "%dx%dx24" % (width, height),
                               "-nolisten", "tcp", "-noreset"], pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        display = ":" + f.readline().strip()
    return server, display


def window_geometry(env):
    """The program's top-level window as X has it, in device pixels: (x, y, width, height)."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^peer A$", "getwindowgeometry", "--shell"],
                         env=env, capture_output=True, text=True).stdout
    values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    if "WIDTH" not in values:
        return None
    return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def inside(inner, outer):
    x, y, w, h = inner
    ox, oy, ow, oh = outer
    return ox <= x and oy <= y and x + w <= ox + ow and y + h <= oy + oh


def try_screen(peer_a, width, height, scale):
    label = "%dx%d at %d %%" % (width, height, round(scale * 100))
    server, display = start_x(width, height)
    env = dict(os.environ, DISPLAY=display, QT_SCALE_FACTOR=str(scale), QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    env.pop("QT_QPA_PLATFORM", None)
    free = (0, 0, width, height - round(TASK_BAR * scale))
    subprocess.run(["xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA",
                    "%d, %d, %d, %d" % free], env=env, check=True)
    program = subprocess.Popen([peer_a], env=env, stderr=subprocess.DEVNULL)
    try:
        def exit_button():
            if program.poll() is not None:
                return None
            for app in pyatspi.Registry.getDesktop(0):
                if app is not None and app.name == "peer_a":
                    return find(app, "push button", "EXIT")
            return None

        button = wait_for(exit_button)
        geometry = wait_for(lambda: window_geometry(env))
        if button is None or geometry is None:
            return "FAIL %s: the window or its EXIT did not come up (status %s)" % (label, program.poll())
        time.sleep(0.5)  # placed and scrolled as it settles
        geometry = window_geometry(env)
        extents = button.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        # Qt's AT-SPI bridge gives its own device-independent pixels: the screen's are scale times as many.
        centre = (round((extents.x + extents.width / 2) * scale), round((extents.y + extents.height / 2) * scale))
        faults = []
        if not inside(geometry, free):
            faults.append("window %r is not within the free area %r" % (geometry, free))
        if not inside(centre + (1, 1), geometry) or not inside(centre + (1, 1), free):
            faults.append("EXIT's centre %r is not in the window %r and the free area" % (centre, geometry))
        if scale == 1.0 and geometry[2:] != (599, 595):
            faults.append("at 100 %% the window is %dx%d, not 599x595" % geometry[2:])
        if faults:
            return "FAIL %s: %s" % (label, "; ".join(faults))
        subprocess.run(["xdotool", "mousemove", str(centre[0]), str(centre[1]), "click", "1"], env=env, check=True)
        try:
            status = program.wait(10)
        except subprocess.TimeoutExpired:
            return "FAIL %s: a click at EXIT's centre %r did not end the program" % (label, centre)
        if status != 0:
            return "FAIL %s: the program ended with status %d" % (label, status)
        return "%s: window %dx%d at %d,%d within %dx%d, EXIT clicked at %d,%d ended it" % (
            label, geometry[2], geometry[3], geometry[0], geometry[1], free[2], free[3], centre[0], centre[1])
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
        server.terminate()
        server.wait()


def main():
    bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    try:
        lines = [try_screen(sys.argv[1], *case) for case in CASES]
    finally:
        bus.terminate()
    for line in lines:
        print(line)
    return 1 if any(line.startswith("FAIL") for line in lines) else 0


if __name__ == "__main__":
    sys.exit(main())
