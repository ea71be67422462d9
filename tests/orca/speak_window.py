#!/usr/bin/python3
"""Has the screen reader Orca read peer A's window, and checks what it says.

Run inside a display and a D-Bus session (xvfb-run -a dbus-run-session --).
Starts the accessibility bus, speech-dispatcher with its speech going to a
file only (nothing is played), Orca, a station simulator on 127.0.0.1 and the
program. It then walks the window with keys as a blind operator would and
checks, step by step, what Orca said: the phrases of the table below, each
exactly once, and none of the phrases it must not say.
Usage: speak_window.py PEER_A STATION_SIMULATOR
Prints what was said in each step; exits 0 when every step said what it should.
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "atspi"))
from atspi_helpers import application, wait_for  # noqa: E402


def reply(datagram):
    """A step's action: a reply to the window from the station's address."""
    def send():
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as station:
            station.bind(("127.0.0.1", 0))
            station.sendto(datagram, ("127.0.0.1", 50001))
    return send


BROADCAST = re.escape('"255.255.255.255" is the broadcast address')

# Each step: its name, the keys pressed (xdotool names; a one-item list is
# text typed; a function is called), the phrases Orca must say, each once,
# and patterns it must not say. The focus starts on EXIT; Tab goes on to
# SOH REQUEST, ENTER Station IP, received packets, LOAD IP, Current Station
# IP, the list, the logo.
STEPS = [
    ("start", [], ["peer A frame", "EXIT push button"], []),
    ("Tab to SOH REQUEST", ["Tab"], ["SOH REQUEST push button"], []),
    ("SOH REQUEST, a reply", ["Return"], ["notification 3 replies, 33 new rows"], []),
    ("Tab to ENTER Station IP", ["Tab"], ["ENTER Station IP text"], []),
    ("Tab to received packets", ["Tab"], ["received packets text. | 3."], ["selected"]),
    ("Tab to LOAD IP", ["Tab"], ["LOAD IP push button"], ["unselected"]),
    ("Tab to Current Station IP", ["Tab"], ["Current Station IP text", "127.0.0.1."],
     [r"127\.0\.0\.(?!1)", "selected"]),
    ("a reply with an empty field", [reply(b"SOH,a,,b")], ["notification 4 replies, 4 new rows"], []),
    ("Tab to the list", ["Tab"], ["Fields of the received SOH replies"], []),
    ("Down to the first row", ["Down"], ["blank."], []),
    ("End, Up to an empty row", ["ctrl+End", "Up"], ["b.", "blank."], []),
    ("Shift+Up", ["shift+Up"], ["a.", "notification 2 rows selected"], []),
    ("copy", ["ctrl+c"], ["notification 2 rows copied"], []),
    ("Tab to the logo", ["Tab"], ["peer A logo"], []),
    ("Tab to EXIT", ["Tab"], ["EXIT push button"], []),
    ("Tab twice to ENTER Station IP", ["Tab", "Tab"], ["SOH REQUEST push button", "ENTER Station IP text"], []),
    ("LOAD IP 127.0.0.2", [["127.0.0.2"], "Return"], ["notification station 127.0.0.2 loaded."], []),
    ("LOAD IP 255.255.255.255", ["ctrl+a", ["255.255.255.255"], "Return"],
     ["notification station 255.255.255.255 loaded, but no request can go to it"], []),
    ("SOH REQUEST to it", ["shift+Tab", "Return"], ["SOH REQUEST push button", "alert peer A", "Nothing was sent: " ], []),
    ("close the message", ["Return"], ["SOH REQUEST push button"], [BROADCAST]),
]
MESSAGE_STEP = "SOH REQUEST to it"

# Nothing is played: libao's null driver takes the sound (see HOME/.libao).
SPEECHD_CONF = """AudioOutputMethod "libao"
AddModule "log" "sd_generic" "log.conf"
DefaultModule log
"""
SPEECHD_MODULE = """GenericExecuteSynth "printf '%%s\\\\n' \\"$DATA\\" >> %s"
AddVoice "en" "MALE1" "log"
"""
ORCA_SETTINGS = """{
    "general": {"enableSpeech": true, "enableBraille": false, "firstStart": false,
                 "enableEchoByCharacter": false, "enableEchoByWord": false, "enableKeyEcho": false,
                 "speechServerFactory": "orca.speechdispatcherfactory"},
    "keybindings": {}, "profiles": {"default": {"profile": ["Default", "default"]}},
    "pronunciations": {}
}
"""


def press(sequence):
    for key in sequence:
        if callable(key):
            key()
        elif isinstance(key, list):
            subprocess.run(["xdotool", "type", "--delay", "30", key[0]], check=True)
        else:
            subprocess.run(["xdotool", "key", key], check=True)
        time.sleep(0.2)


def settle(speech_log, quiet=1.0, longest=6.0):
    """Waits until speech has been quiet for a while: the step is over."""
    def size():
        try:
            return os.path.getsize(speech_log)
        except OSError:
            return 0
    start = last_change = time.monotonic()
    last = size()
    while time.monotonic() - start < longest:
        time.sleep(0.1)
        now = size()
        if now != last:
            last, last_change = now, time.monotonic()
        elif time.monotonic() - last_change >= quiet:
            return


def spoken(debug_file):
    """The utterances in Orca's debug file, with their times of day in seconds."""
    said = []
    start = re.compile(r"^(\d\d):(\d\d):(\d\d\.\d+) - SPEECH OUTPUT: '(.*)$")
    end = re.compile(r"^(.*?)'(?:\{.*\}| .*)?$")
    current = None
    with open(debug_file, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if current is None:
                m = start.match(line)
                if not m:
                    continue
                h, mi, s, rest = m.groups()
                current = [int(h) * 3600 + int(mi) * 60 + float(s), []]
            else:
                rest = line.strip()  # an utterance of several lines goes on, indented
            m = end.match(rest)
            if m:
                current[1].append(m.group(1))
                said.append((current[0], " ".join(current[1])))
                current = None
            else:
                current[1].append(rest)
    return said


def check(name, texts, must, must_not):
    joined = " | ".join(texts)
    faults = []
    for phrase in must:
        count = joined.count(phrase)
        if count != 1:
            faults.append("said %r %d times, not once" % (phrase, count))
    for pattern in must_not:
        if re.search(pattern, joined):
            faults.append("said %r" % pattern)
    print("%-30s %s" % (name + ":", joined))
    for fault in faults:
        print("  FAIL: " + fault)
    return not faults


def main():
    peer_a, simulator = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="peer-a-orca-")
    children = []
    try:
        env = dict(os.environ, XDG_RUNTIME_DIR=work, XDG_CONFIG_HOME=os.path.join(work, "config"))
        env.pop("QT_QPA_PLATFORM", None)
        os.makedirs(os.path.join(work, "config", "speech-dispatcher", "modules"))
        speech_log = os.path.join(work, "speech.log")
        with open(os.path.join(work, "config", "speech-dispatcher", "speechd.conf"), "w") as f:
            f.write(SPEECHD_CONF)
        with open(os.path.join(work, "config", "speech-dispatcher", "modules", "log.conf"), "w") as f:
            f.write(SPEECHD_MODULE % speech_log)
        with open(os.path.join(work, ".libao"), "w") as f:
            f.write("default_driver=null\n")
        prefs = os.path.join(work, "orca")
        os.makedirs(prefs)
        with open(os.path.join(prefs, "user-settings.conf"), "w") as f:
            f.write(ORCA_SETTINGS)

        children.append(subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=env))
        subprocess.run(["dbus-send", "--session", "--dest=org.a11y.Bus", "/org/a11y/bus",
                        "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
                        "variant:boolean:true"], check=True)
        log = open(os.path.join(work, "services.log"), "w")
        children.append(subprocess.Popen(["speech-dispatcher", "-s", "-t", "0"], env=dict(env, HOME=work),
                                         stdout=log, stderr=log))
        children.append(subprocess.Popen([simulator, "--address", "127.0.0.1", "--replies", "3"],
                                         stdout=log, stderr=log))
        debug_file = os.path.join(work, "orca.debug")
        orca = subprocess.Popen(["orca", "-u", prefs, "--debug-file=" + debug_file], env=env, stdout=log, stderr=log)
        children.append(orca)
        if not wait_for(lambda: application("orca"), 30) or not wait_for(lambda: os.path.exists(speech_log), 30):
            print("FAIL: Orca did not come up with speech (see %s)" % work)
            return 1

        starts = [time.time()]
        program = subprocess.Popen([peer_a], env=env, stdout=log, stderr=log)
        children.append(program)
        if not wait_for(lambda: application("peer_a"), 30):
            print("FAIL: peer A did not come up on the accessibility bus")
            return 1
        # No window manager here: the window gets the keyboard as a desktop would give it.
        subprocess.run(["xdotool", "search", "--sync", "--name", "^peer A$", "windowfocus", "--sync"], check=True)
        settle(speech_log)
        for _, sequence, _, _ in STEPS[1:]:
            starts.append(time.time())
            press(sequence)
            settle(speech_log)
        starts.append(time.time())
        program.terminate()
        program.wait(10)
        orca.terminate()  # Orca writes its log in full as it ends
        orca.wait(10)

        said = spoken(debug_file)
        day = time.localtime(starts[0])
        midnight = time.mktime(day[:3] + (0, 0, 0) + day[6:])
        passed = True
        for i, (name, _, must, must_not) in enumerate(STEPS):
            begin, end = starts[i] - midnight, starts[i + 1] - midnight
            texts = [text for at, text in said if begin <= at < end]
            passed = check(name, texts, must, must_not) and passed
        print("Orca said what each step should" if passed else "FAIL: Orca did not say what a step should")
        return 0 if passed else 1
    finally:
        for child in reversed(children):
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(5)
                except subprocess.TimeoutExpired:
                    child.kill()
        if os.environ.get("KEEP_ORCA_WORK"):
            print("kept", work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
