#!/usr/bin/env python3
"""Makes peer-a-<version>-relink-kit.zip from a Windows build tree.

The kit lets anyone relink peer A's statically linked Windows programs
against another build of Qt 6.4: it holds peer A's own object files and
static libraries as they were linked into the published programs, the link
commands exactly as the build ran them (with Qt's folder and the compiler
as variables), and a README.

Usage: relink_kit.py --build DIR --qt DIR --version V --output FILE.zip
"""
import argparse
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import textwrap

PROGRAMS = (("peer_a", "peer_a.exe"), ("peer_a_console", "peer_a.com"),
            ("station_simulator", "peer-a-station-simulator.exe"))

README = """peer A {version}: relink kit for Windows
=========================================

peer_a.exe, peer_a.com and peer-a-station-simulator.exe are linked
statically with Qt, which peer A uses under the GNU LGPL version 3.
This kit lets you relink them against another build of Qt 6.4 for Windows,
for example one with your own changes to Qt.

What is in it
  objects/   peer A's own object files and static libraries, exactly as they
             were linked into the published programs of version {version}
  relink.sh  the three link commands as the build ran them, with the Qt
             folder ($QT) and the compiler ($CXX) as variables

What you need
  - MinGW-w64's g++ for 64-bit Windows with POSIX threads, version 12
    (Debian: g++-mingw-w64-x86-64-posix; on Windows, MSYS2's mingw-w64 g++
    and its sh work as well);
  - a static build of Qt 6.4 for Windows made with that compiler, with Qt
    Core, Gui, Widgets and Network, the windows platform plugin, the
    windowsvista style, the gif, ico and jpeg image plugins and the schannel
    TLS plugin.

The Qt in the published programs
  Debian's source package {qt_source} ("apt-get source qt6-base"
  on Debian 12), cross-built with Debian's MinGW-w64 toolchain and these
  CMake options:
{qt_configuration}

How
  QT=/path/to/qt-6.4-static-for-windows sh relink.sh
  (CXX=... names another compiler.) The programs are written into this
  folder; "peer_a.com --version" names the Qt they were linked with.
"""


def link_command(build, target):
    commands = subprocess.run(["ninja", "-C", build, "-t", "commands", target], check=True,
                              capture_output=True, text=True).stdout.strip().splitlines()
    if not commands:
        sys.exit("relink_kit.py: ninja knows no commands for %s" % target)
    words = shlex.split(commands[-1])
    # CMake's link rule: ": && compiler ... && :".
    while words and words[0] in (":", "&&"):
        words.pop(0)
    while words and words[-1] in (":", "&&"):
        words.pop()
    return words


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--qt", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--qt-source", required=True, help="the name of Debian's Qt source it was built from")
    parser.add_argument("--qt-configuration", required=True, help="the CMake options Qt was configured with")
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    build = os.path.realpath(args.build)
    qt = os.path.realpath(args.qt)
    name = "peer-a-%s-relink-kit" % args.version

    with tempfile.TemporaryDirectory() as work:
        kit = os.path.join(work, name)
        objects = os.path.join(kit, "objects")
        os.makedirs(objects)
        script = ["#!/bin/sh",
                  "# Relinks peer A's Windows programs against the Qt in $QT (README.txt).",
                  "set -eu",
                  'cd "$(dirname "$0")"',
                  ': "${QT:?set QT to the folder of a static Qt 6.4 for Windows (README.txt)}"',
                  'CXX=${CXX:-x86_64-w64-mingw32-g++-posix}',
                  "mkdir -p maps"]
        for target, program in PROGRAMS:
            words = link_command(build, target)
            line = ['"$CXX"']
            for previous, word in zip(words, words[1:]):
                path = os.path.normpath(word) if not word.startswith("-") else word
                if previous == "-o":
                    line.append(shlex.quote(program))
                elif path.startswith(qt + os.sep):
                    line.append('"$QT"' + shlex.quote(path[len(qt):]))
                elif word.startswith("-Wl,-Map="):
                    line.append("-Wl,-Map=maps/" + os.path.basename(word))
                elif not word.startswith("-") and os.path.isfile(os.path.join(build, word)):
                    destination = os.path.join(objects, word)
                    os.makedirs(os.path.dirname(destination), exist_ok=True)
                    shutil.copy2(os.path.join(build, word), destination)
                    line.append(shlex.quote("objects/" + word))
                elif word.startswith("-Wl,--out-implib,"):
                    continue  # an import library of a program: of no use
                else:
                    if os.path.isabs(word) and word.startswith(build):
                        sys.exit("relink_kit.py: %s links %s, which the kit does not carry" % (target, word))
                    line.append(shlex.quote(word))
            script.append("echo 'Linking %s'" % program)
            script.append(" ".join(line))
        with open(os.path.join(kit, "relink.sh"), "w", encoding="utf-8") as relink:
            relink.write("\n".join(script) + "\n")
        os.chmod(os.path.join(kit, "relink.sh"), 0o755)
        with open(os.path.join(kit, "README.txt"), "w", encoding="utf-8", newline="\r\n") as readme:
            readme.write(README.format(version=args.version, qt_source=args.qt_source,
                                       qt_configuration=textwrap.fill(args.qt_configuration, 74,
                                                                      initial_indent="    ",
                                                                      subsequent_indent="    ")))
        output = os.path.abspath(args.output)
        if os.path.exists(output):
            os.remove(output)
        subprocess.run(["zip", "-qr", "-X", output, name], cwd=work, check=True)


if __name__ == "__main__":
    main()
