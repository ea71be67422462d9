#!/usr/bin/env python3
"""Writes THIRD-PARTY-NOTICES.txt for the statically linked Windows programs.

What goes in is read from the linker's map files: every Qt archive that gave
the programs at least one object. For each such archive, the attribution
files (qt_attribution.json) of the code built into it are read from Qt's
source, and each entry's notice and licence text are written out, followed
by the texts of Qt's own licence (LGPL-3.0, which builds on GPL-3.0) and the
MinGW-w64 runtime's notices.

Usage: third_party_notices.py --qt-source DIR --qt-version V --runtime-copyright FILE
                              --output FILE MAP...
"""
import argparse
import json
import os
import re
import sys
import textwrap

# The code in each Qt archive that carries an attribution of its own, as the
# Windows build of Qt is configured (scripts/build-windows.sh): the bundled
# libraries, and the third-party code compiled into the modules. Entries for
# other systems (the macOS event dispatcher in corelib/kernel, forkfd for
# Unix, the Cocoa plugin) are not listed: they are not built for Windows.
ATTRIBUTIONS = {
    "Qt6Core": ["src/corelib/text", "src/corelib/tools", "src/3rdparty/double-conversion",
                "src/3rdparty/easing", "src/3rdparty/tinycbor", "src/3rdparty/sha1", "src/3rdparty/sha3",
                "src/3rdparty/md4", "src/3rdparty/md5", "src/3rdparty/rfc6234", "src/3rdparty/blake2"],
    "Qt6Gui": ["src/gui/painting", "src/gui/text", "src/3rdparty/icc", "src/3rdparty/md4c"],
    "Qt6Network": ["src/network/kernel", "src/3rdparty/libpsl"],
    "Qt6BundledZLIB": ["src/3rdparty/zlib"],
    "Qt6BundledPcre2": ["src/3rdparty/pcre2"],
    "Qt6BundledFreetype": ["src/3rdparty/freetype"],
    "Qt6BundledHarfbuzz": ["src/3rdparty/harfbuzz-ng"],
    "Qt6BundledLibpng": ["src/3rdparty/libpng"],
    "Qt6BundledLibjpeg": ["src/3rdparty/libjpeg"],
}
# Qt's own archives, under Qt's licence.
MODULE_NAMES = {
    "Qt6Core": "Qt Core", "Qt6Gui": "Qt GUI", "Qt6Widgets": "Qt Widgets", "Qt6Network": "Qt Network",
    "qwindows": "the Windows platform plugin", "qwindowsvistastyle": "the Windows style plugin",
    "qgif": "the GIF image plugin", "qico": "the ICO image plugin", "qjpeg": "the JPEG image plugin",
    "qschannelbackend": "the Schannel TLS plugin",
}
RULE = "=" * 78


def linked_archives(map_paths):
    """The archives (by name, without lib and .a) that gave a map's program an object."""
    member = re.compile(r"(?:^|[\s/\\])lib([A-Za-z0-9_]+)\.a\(")
    names = set()
    for path in map_paths:
        with open(path, encoding="utf-8", errors="replace") as map_file:
            for line in map_file:
                found = member.search(line)
                if found:
                    names.add(found.group(1))
    return names


def read_attributions(directory):
    with open(os.path.join(directory, "qt_attribution.json"), encoding="utf-8") as json_file:
        # Qt's files have line breaks inside strings, and repeated keys (the last one counts).
        entries = json.loads(json_file.read(), strict=False)
    return entries if isinstance(entries, list) else [entries]


def joined(value):
    return "\n".join(value) if isinstance(value, list) else (value or "")


def licence_files(entry):
    files = entry.get("LicenseFiles") or entry.get("LicenseFile") or []
    return files if isinstance(files, list) else [files]


def read_text(path):
    with open(path, encoding="utf-8", errors="replace") as text_file:
        return text_file.read().rstrip() + "\n"


def notice(directory, entry):
    lines = [RULE, joined(entry.get("Name")) or entry["Id"]]
    for label, key in (("Version", "Version"), ("Home", "Homepage"), ("Used", "QtUsage"),
                       ("Licence", "License"), ("SPDX", "LicenseId")):
        if entry.get(key):
            lines.append("%s: %s" % (label, " ".join(joined(entry[key]).split())))
    lines.append("Copyright:")
    lines += ["  " + line.strip() for line in joined(entry.get("Copyright")).splitlines() if line.strip()]
    lines.append("")
    for name in licence_files(entry):
        lines.append(read_text(os.path.join(directory, name)))
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qt-source", required=True)
    parser.add_argument("--qt-version", required=True)
    parser.add_argument("--runtime-copyright", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("maps", nargs="+")
    args = parser.parse_args()

    archives = linked_archives(args.maps)
    if "Qt6Core" not in archives:
        sys.exit("no Qt archive in the link maps %s: are they the maps of the Windows programs?" % args.maps)
    modules = [MODULE_NAMES[name] for name in MODULE_NAMES if name in archives]
    unknown = sorted(name for name in archives
                     if name.startswith(("Qt6", "q")) and name not in MODULE_NAMES and name not in ATTRIBUTIONS
                     and name != "Qt6EntryPoint")
    if unknown:
        sys.exit("no attributions are known for the linked Qt archives %s: add them to %s"
                 % (", ".join(unknown), __file__))

    parts = ["""Third-party software in peer A for Windows
==========================================

%(linked)s

Qt is Copyright (C) The Qt Company Ltd. and other contributors, and peer A
uses it under the GNU Lesser General Public License version 3
(LGPL-3.0-only), whose text follows the notices below. Qt's source, as built
here, is Debian's source package %(source)s ("apt-get source
qt6-base" on Debian 12).

To relink peer A against another build of Qt 6.4 for Windows, use the relink
kit published beside this version's installer
(peer-a-<version>-relink-kit.zip): it holds peer A's object files and
libraries, the link commands, how Qt was configured, and a README.

The libraries and code below are used under their own licences, each given
in full.

""" % {"linked": textwrap.fill("peer_a.exe, peer_a.com and peer-a-station-simulator.exe are statically "
                                 "linked with Qt %s (%s) and with the libraries built into Qt that are "
                                 "listed below." % (args.qt_version, ", ".join(modules)), 78),
       "source": os.path.basename(os.path.normpath(args.qt_source))}]
    for archive in sorted(name for name in archives if name in ATTRIBUTIONS):
        for relative in ATTRIBUTIONS[archive]:
            directory = os.path.join(args.qt_source, relative)
            for entry in read_attributions(directory):
                parts.append(notice(directory, entry))

    licences = os.path.join(args.qt_source, "LICENSES")
    parts.append("%s\nQt: GNU Lesser General Public License version 3\n\n%s" %
                 (RULE, read_text(os.path.join(licences, "LGPL-3.0-only.txt"))))
    parts.append("%s\nThe GNU General Public License version 3, on which the LGPL above builds\n\n%s" %
                 (RULE, read_text(os.path.join(licences, "GPL-3.0-only.txt"))))
    parts.append("""%s
The MinGW-w64 runtime and winpthreads

The programs are linked with the MinGW-w64 C runtime and its winpthreads
library, whose notices follow, and with GCC's libstdc++ and libgcc, which
are under the GPL version 3 with the GCC Runtime Library Exception 3.1 (no
notice is required for them).

%s""" % (RULE, read_text(args.runtime_copyright)))
    with open(args.output, "w", encoding="utf-8", newline="\r\n") as output:
        output.write("\n".join(parts))


if __name__ == "__main__":
    main()
