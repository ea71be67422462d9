"""What the accessibility tests share: bounded waits, virtual X servers, and
finding a program's controls on the accessibility bus as a screen reader
does. Import it with tests/atspi on sys.path."""
import os
import subprocess
import time

import pyatspi


def wait_for(what, seconds=20, step=0.1):
    """Calls what() until it gives something true, for at most seconds; returns that or None."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        result = what()
        if result:
            return result
        time.sleep(step)
    return None


def find(node, role, name, depth=0):
    """The first node under node with this role name and accessible name."""
    if node is None or depth > 14:
        return None
    if node.getRoleName() == role and node.name == name:
        return node
    for i in range(node.childCount):
        found = find(node.getChildAtIndex(i), role, name, depth + 1)
        if found:
            return found
    return None


def application(name):
    """The application of that name on the accessibility bus, or None."""
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == name:
            return app
    return None


def start_x(width=1024, height=768):
    """A virtual X server of that size: (process, display name)."""
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "%dx%dx24" % (width, height),
                               "-nolisten", "tcp", "-noreset"], pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        display = ":" + f.readline().strip()
    return server, display


def centre(node, scale=1.0):
    """The centre of a control on screen, in the screen's own pixels (Qt's
    bridge gives its device-independent ones: scale times fewer)."""
    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return (round((extents.x + extents.width / 2) * scale), round((extents.y + extents.height / 2) * scale))


def click(env, point):
    """A real click of the first mouse button at a point of the screen."""
    subprocess.run(["xdotool", "mousemove", str(point[0]), str(point[1]), "click", "1"], env=env, check=True)
