#!/usr/bin/python3
"""Reads peer A's reply list the way a screen reader does, over AT-SPI.

Run inside a D-Bus session with a display (xvfb-run -a dbus-run-session --).
Starts the accessibility bus and the program, sends it one reply with awkward
fields from 127.0.0.1 (the default station), and checks that the list and
every row read back exactly. It then fills the list to a million rows and asks
for all the list's children in one call, as an inspector or a caching screen
reader does, and prints how long that took and how much memory it cost; the
answer must be the rows near the screen, not a million, and cost little.
Usage: read_rows.py PEER_A
"""
import os
import socket
import subprocess
import sys
import time

import pyatspi
from gi.repository import Gio, GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_helpers import find, wait_for  # noqa: E402

REPLY = b"SOH,a\tb,  spaced  ,\xe9\xff\x80,x\r\ny,,last"
# Empty rows are named "blank", as screen readers say them.
EXPECTED = ["blank", "a\tb", "spaced", "\u00e9\u00ff\u0080", "x\r\ny", "blank", "last"]
MANY_ROWS = 1000000
# More than a list's children may cost: every row's answer took 123 MB at
# 1.1 million rows.
MEMORY_LIMIT_KIB = 32 * 1024


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def get_children(node):
    """One GetChildren call on the accessibility bus: (children, seconds)."""
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
    bus = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    start = time.monotonic()
    reply = bus.call_sync(node.app.bus_name, node.path, "org.a11y.atspi.Accessible", "GetChildren", None,
                          None, Gio.DBusCallFlags.NONE, 120000, None)
    return reply.unpack()[0], time.monotonic() - start


def fill(rows, count):
    """Sends replies from the station until the list has count rows."""
    fields = 999
    datagram = b"SOH" + b",1234567" * fields  # fields + 1 rows: the first is empty
    sent = rows.queryTable().nRows
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as station:
        station.bind(("127.0.0.1", 0))
        while sent < count:
            for _ in range(50):
                station.sendto(datagram, ("127.0.0.1", 50001))
            sent += 50 * (fields + 1)
            time.sleep(0.02)
    return wait_for(lambda: rows.queryTable().nRows >= count, 60)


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
                    return find(app, "list", "Fields of the received SOH replies")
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

        if not fill(rows, MANY_ROWS):
            print("FAIL: the list did not reach %d rows" % MANY_ROWS)
            return 1
        before = resident_kib(program.pid)
        children, seconds = get_children(rows)
        grown = resident_kib(program.pid) - before
        table_rows = rows.queryTable().nRows  # still on the bus, and still every row
        print("GetChildren on %d rows: %d children in %.3f s, resident memory %+d KiB"
              % (table_rows, len(children), seconds, grown))
        if not 0 < len(children) <= 1000 or table_rows < MANY_ROWS or grown > MEMORY_LIMIT_KIB:
            print("FAIL: the list's children are not the rows near the screen, or cost too much")
            return 1
        return 0
    finally:
        program.terminate()
        program.wait(10)
        bus.terminate()


if __name__ == "__main__":
    sys.exit(main())
