#!/usr/bin/python3
"""Reads peer A's reply list the way a screen reader does, over AT-SPI.

Run inside a D-Bus session with a display (xvfb-run -a dbus-run-session --).
Starts the accessibility bus and the program, sends it one reply with awkward
fields from 127.0.0.1 (the default station), and checks that the list and
every row read back exactly. Usage: read_rows.py PEER_A
"""
import os
import socket
import subprocess
import sys
import time

import pyatspi

REPLY = b"SOH,a\tb,  spaced  ,\xe9\xff\x80,x\r\ny,,last"
EXPECTED = ["", "a\tb", "spaced", "\u00e9\u00ff\u0080", "x\r\ny", "", "last"]


def find_list(node, depth=0):
    if node is None or depth > 12:
        return None
    if node.getRoleName() == "list" and node.name == "Fields of the received SOH replies":
        return node
    for i in range(node.childCount):
        found = find_list(node.getChildAtIndex(i), depth + 1)
        if found:
            return found
    return None


def wait_for(what, seconds=15):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        result = what()
        if result:
            return result
        time.sleep(0.1)
    return None


def main():
    bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    env.pop("QT_QPA_PLATFORM", None)
    program = subprocess.Popen([sys.argv[1]], env=env)
    try:
        def peer_a():
            nonlocal program
            if program.poll() is not None:
                # On a busy machine the new X server may not take connections
                # yet: the program gives up at once, and is started again.
                time.sleep(0.5)
                program = subprocess.Popen([sys.argv[1]], env=env)
                return None
            for app in pyatspi.Registry.getDesktop(0):
                if app is not None and app.name == "peer_a":
                    return find_list(app)
            return None

        rows = wait_for(peer_a, 30)
        if rows is None:
            print("FAIL: peer A's list did not appear on the accessibility bus")
            return 1
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as station:
            station.bind(("127.0.0.1", 0))
            station.sendto(REPLY, ("127.0.0.1", 50001))
        if not wait_for(lambda: rows.childCount == len(EXPECTED)):
            print("FAIL: the list has %d rows, not %d" % (rows.childCount, len(EXPECTED)))
            return 1
        names = [rows.getChildAtIndex(i).name for i in range(rows.childCount)]
        roles = {rows.getChildAtIndex(i).getRoleName() for i in range(rows.childCount)}
        table = rows.queryTable()
        print("list %r: %d rows (%s), table %dx%d" % (rows.name, len(names), ", ".join(sorted(roles)),
                                                     table.nRows, table.nColumns))
        if names != EXPECTED or roles != {"list item"} or (table.nRows, table.nColumns) != (len(EXPECTED), 1):
            print("FAIL: read %r, expected %r" % (names, EXPECTED))
            return 1
        print("every row read exactly")
        return 0
    finally:
        program.terminate()
        program.wait(10)
        bus.terminate()


if __name__ == "__main__":
    sys.exit(main())
