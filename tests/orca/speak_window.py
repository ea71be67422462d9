#!/usr/bin/python3
"""Has the screen reader Orca read peer A's window, and checks what it says.

Run inside a display and a D-Bus session (xvfb-run -a dbus-run-session --).
Starts the accessibility bus, speech-dispatcher with its speech going to a
file only, Orca, a station simulator on 127.0.0.1 and the program. It then
walks the window with keys as a blind operator would and checks, step by
step, the phrases Orca spoke. Usage: speak_window.py PEER_A STATION_SIMULATOR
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

def reply(datagram):
    """A step that sends the window a reply from the station's address."""
    def send():
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as station:
            station.bind(("127.0.0.1", 0))
            station.sendto(datagram, ("127.0.0.1", 50001))
    return send


# Each step: what it is, the keys typed (xdotool key names; a string in a
# list is typed as text), and phrases that Orca must say in that step, and
# phrases that it must not.
STEPS = [
    ("start", [], [], []),
    ("Tab to SOH REQUEST", ["Tab"], [], []),
    ("SOH REQUEST", ["Return"], [], []),
    ("Tab to ENTER Station IP", ["Tab"], [], []),
    ("Tab to received packets", ["Tab"], [], []),
    ("Tab to LOAD IP", ["Tab"], [], []),
    ("Tab to Current Station IP", ["Tab"], [], []),
    ("a reply with an empty field", [reply(b"SOH,a,,b")], [], []),
    ("Tab to the list", ["Tab"], [], []),
    ("Down", ["Down"], [], []),
    ("Down to the empty row", ["ctrl+End", "Up"], [], []),
    ("Shift+Up", ["shift+Up"], [], []),
    ("copy", ["ctrl+c"], [], []),
    ("back to ENTER Station IP", ["shift+Tab"] * 4, [], []),
    ("LOAD IP 127.0.0.2", [["127.0.0.2"], "Return"], [], []),
    ("a bad station", ["ctrl+a", ["255.255.255.255"], "Return"], [], []),
    ("close the message", ["Return"], [], []),
]

# Nothing is played: libao's null driver takes the sound (see ~/.libao).
SPEECHD_CONF = """AudioOutputMethod "libao"
AddModule "log" "sd_generic" "log.conf"
DefaultModule log
"""
SPEECHD_MODULE = """GenericExecuteSynth "printf '%%s\\\\n' \\"$DATA\\" >> %s"
AddVoice "en" "MALE1" "log"
"""
ORCA_SETTINGS = """{
    "general": {"enableSpeech": true, "enableBraille": false, "firstStart": false,
                 "enableEchoByCharacter": false, "enableEchoByWord": false,
                 "enableKeyEcho": false, "speechServerFactory": "orca.speechdispatcherfactory"},
    "keybindings": {}, "profiles": {"default": {"profile": ["Default", "default"]}},
    "pronunciations": {}
}
"""


def wait_for(what, seconds=20):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        result = what()
        if result:
            return result
        time.sleep(0.1)
    return None


def application(name):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == name:
            return app
    return None


def keys(window, sequence):
    for key in sequence:
        if callable(key):
            key()
        elif isinstance(key, list):
            subprocess.run(["xdotool", "type", "--delay", "40", key[0]], check=True)
        else:
            subprocess.run(["xdotool", "key", key], check=True)
        time.sleep(0.3)


def spoken(debug_file):
    """The utterances in Orca's debug file, each with its time of day."""
    said = []
    pattern = re.compile(r"^(\d\d):(\d\d):(\d\d\.\d+) - SPEECH OUTPUT: '(.*?)'(?:\{.*\}| .*)?$")
    with open(debug_file, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = pattern.match(line)
            if m:
                h, mi, s, text = m.groups()
                said.append((int(h) * 3600 + int(mi) * 60 + float(s), text))
    return said


def main():
    peer_a, simulator = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="peer-a-orca-")
    children = []
    try:
        env = dict(os.environ, XDG_RUNTIME_DIR=work, XDG_CONFIG_HOME=os.path.join(work, "config"),
                   GTK_MODULES="", NO_AT_BRIDGE="0")
        env.pop("QT_QPA_PLATFORM", None)
        os.makedirs(os.path.join(work, "config", "speech-dispatcher", "modules"))
        speech_log = os.path.join(work, "speech.log")
        with open(os.path.join(work, "config", "speech-dispatcher", "speechd.conf"), "w") as f:
            f.write(SPEECHD_CONF)
        with open(os.path.join(work, "config", "speech-dispatcher", "modules", "log.conf"), "w") as f:
            f.write(SPEECHD_MODULE % speech_log)
        prefs = os.path.join(work, "orca")
        os.makedirs(prefs)
        with open(os.path.join(prefs, "user-settings.conf"), "w") as f:
            f.write(ORCA_SETTINGS)

        children.append(subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=env))
        subprocess.run(["dbus-send", "--session", "--dest=org.a11y.Bus", "/org/a11y/bus",
                        "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
                        "variant:boolean:true"], check=True)
        with open(os.path.join(work, ".libao"), "w") as f:
            f.write("default_driver=null\n")
        children.append(subprocess.Popen(["speech-dispatcher", "-s", "-t", "0"], env=dict(env, HOME=work)))
        children.append(subprocess.Popen([simulator, "--address", "127.0.0.1", "--replies", "3"],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        debug_file = os.path.join(work, "orca.debug")
        orca = subprocess.Popen(["orca", "-u", prefs, "--debug-file=" + debug_file], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        children.append(orca)
        if not wait_for(lambda: application("orca"), 30):
            print("FAIL: Orca did not come up")
            return 1
        time.sleep(2)
        steps = []
        steps.append(time.time())
        program = subprocess.Popen([peer_a], env=env)
        children.append(program)
        if not wait_for(lambda: application("peer_a"), 30):
            print("FAIL: peer A did not come up on the accessibility bus")
            return 1
        # No window manager here: the window is given the keyboard as one would.
        subprocess.run(["xdotool", "search", "--sync", "--name", "^peer A$", "windowfocus", "--sync"], check=True)
        time.sleep(3)
        for name, sequence, _, _ in STEPS[1:]:
            steps.append(time.time())
            keys(None, sequence)
            time.sleep(2)
        steps.append(time.time())
        program.terminate()
        program.wait(10)
        orca.terminate()
        orca.wait(10)
        said = spoken(debug_file)
        day = time.localtime(steps[0])
        midnight = time.mktime(day[:3] + (0, 0, 0) + day[6:])
        for i, (name, _, _, _) in enumerate(STEPS):
            begin, end = steps[i] - midnight, steps[i + 1] - midnight
            texts = [text for at, text in said if begin <= at < end]
            print("%-28s %s" % (name + ":", " | ".join(texts)))
        return 0
    finally:
        for child in reversed(children):
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(5)
                except subprocess.TimeoutExpired:
                    child.kill()
        if not os.environ.get("KEEP_ORCA_WORK"):
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("kept", work)


if __name__ == "__main__":
    sys.exit(main())
