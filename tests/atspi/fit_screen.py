#!/usr/bin/python3
"""Opens peer A on screens of laptop sizes at the scales laptops run, as an
operator would, under a window manager that draws a frame and a title bar,
and clicks EXIT where the accessibility bus says it is.

For each screen and scale: a virtual X server of that size, Openbox on it
with room for a task bar at the bottom (48 pixels at 100 %, scaled: its
margins, which it takes from the free area as a panel's strut is taken), the
program at that scale (QT_SCALE_FACTOR), then: the window's frame, title bar
included, lies within the free area; "ENTER Station IP", LOAD IP and EXIT are
in the window's first view; a click at EXIT's centre ends the program. At
100 % the window is the layout's 599 x 595 exactly.
Run inside a D-Bus session (dbus-run-session --); starts its own X servers.
Usage: fit_screen.py PEER_A
Prints a line for each screen; exits 0 when every screen passed.
"""
import os
import re
import subprocess
import sys
import tempfile
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_helpers import application, centre, click, find, start_x, wait_for  # noqa: E402

CASES = [  # width, height, scale
    (1366, 768, 1.0),
    (1366, 768, 1.25),
    (1366, 768, 1.5),
    (1366, 768, 2.0),
    (1920, 1080, 2.0),
]
TASK_BAR = 48  # pixels at 100 %
FIRST_VIEW = [("label", "ENTER Station IP"), ("push button", "LOAD IP"), ("push button", "EXIT")]


def start_window_manager(env, bottom_margin, folder):
    """Openbox with its own settings: a bottom margin for the task bar."""
    rc = open("/etc/xdg/openbox/rc.xml").read()
    rc = re.sub(r"<margins>.*?</margins>", "<margins><top>0</top><bottom>%d</bottom><left>0</left>"
                "<right>0</right></margins>" % bottom_margin, rc, flags=re.S)
    config = os.path.join(folder, "rc.xml")
    with open(config, "w") as f:
        f.write(rc)
    manager = subprocess.Popen(["openbox", "--sm-disable", "--config-file", config], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ready = wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in subprocess.run(
        ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True, text=True).stdout, 10)
    return manager if ready else None


def frame_extents(env, window):
    """(left, right, top, bottom) of the frame the window manager drew, or None."""
    out = subprocess.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"], env=env, capture_output=True,
                         text=True).stdout
    numbers = re.findall(r"\d+", out.partition("=")[2])
    return tuple(int(n) for n in numbers) if len(numbers) == 4 else None


def window_geometry(env):
    """The program's top-level window as X has it, in device pixels: (id, x, y, width, height). The
    position is xwininfo's absolute one: xdotool's counts a window manager's frame twice."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^peer A$"], env=env,
                           capture_output=True, text=True).stdout.split()
    if not found:
        return None
    out = subprocess.run(["xwininfo", "-id", found[0]], env=env, capture_output=True, text=True).stdout
    values = dict(re.findall(r"^\s*(Absolute upper-left X|Absolute upper-left Y|Width|Height):\s+(-?\d+)", out, re.M))
    if len(values) != 4:
        return None
    return (found[0],) + tuple(int(values[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width",
                                                        "Height"))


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
    folder = tempfile.mkdtemp(prefix="peer-a-screens-")
    manager = start_window_manager(env, height - free[3], folder)
    program = None
    try:
        if manager is None:
            return "FAIL %s: the window manager did not start" % label
        program = subprocess.Popen([peer_a], env=env, stderr=subprocess.DEVNULL)

        def control(role, name):
            if program.poll() is not None:
                return None
            return find(application("peer_a"), role, name)

        button = wait_for(lambda: control("push button", "EXIT"))
        geometry = wait_for(lambda: window_geometry(env))
        if button is None or geometry is None:
            return "FAIL %s: the window or its EXIT did not come up (status %s)" % (label, program.poll())
        extents = wait_for(lambda: frame_extents(env, geometry[0]))
        time.sleep(0.5)  # framed, placed and fitted as it settles
        window, x, y, w, h = window_geometry(env)
        left, right, top, bottom = frame_extents(env, window) or (0, 0, 0, 0)
        client = (x, y, w, h)
        frame = (x - left, y - top, w + left + right, h + top + bottom)
        faults = []
        if extents is None or top == 0:
            faults.append("the window manager drew no title bar")
        if not inside(frame, free):
            faults.append("the frame %r (title bar included; client %r, extents %r) is not within the free area %r" % (frame, client, (left, right, top, bottom), free))
        for role, name in FIRST_VIEW:
            node = control(role, name)
            point = centre(node, scale) if node else None
            box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS) if node else None
            whole = box and (round(box.x * scale), round(box.y * scale), round(box.width * scale),
                             round(box.height * scale))
            if not whole or not inside(whole, (x - 1, y - 1, w + 2, h + 2)):
                faults.append("%s %r is not in the first view %r (at %r)" % (role, name, client, whole))
        if scale == 1.0 and (w, h) != (599, 595):
            faults.append("at 100 %% the window is %dx%d, not 599x595" % (w, h))
        if faults:
            return "FAIL %s: %s" % (label, "; ".join(faults))
        point = centre(control("push button", "EXIT"), scale)
        click(env, point)
        try:
            status = program.wait(10)
        except subprocess.TimeoutExpired:
            return "FAIL %s: a click at EXIT's centre %r did not end the program" % (label, point)
        if status != 0:
            return "FAIL %s: the program ended with status %d" % (label, status)
        return "%s: window %dx%d, its frame %dx%d at %d,%d within %dx%d; the first view holds ENTER Station IP, " \
            "LOAD IP and EXIT; EXIT clicked at %d,%d ended it" % (
                label, w, h, frame[2], frame[3], frame[0], frame[1], free[2], free[3], point[0], point[1])
    finally:
        if program is not None and program.poll() is None:
            program.kill()
            program.wait()
        if manager is not None:
            manager.terminate()
            manager.wait()
        server.terminate()
        server.wait()
        subprocess.run(["rm", "-rf", folder])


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
