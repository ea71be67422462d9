#!/usr/bin/env python3
"""Makes peer A's MSI from an installed tree (cmake --install), with msitools.

The package installs per machine what the NSIS installer installs: the
programs and documents in Program Files\\peer A, the Start-menu entry, the
folder at the end of the system PATH, and firewall rules that let replies
in to UDP port 50001 for peer_a.exe and peer_a.com; an entry in Apps with the
version and the icon. Uninstalling takes all of it away again. A newer
version replaces an older one (the same UpgradeCode, a new ProductCode for
each build).

wixl writes the files, folders, shortcut and upgrade rules; what it cannot
write (the PATH entry, and the firewall commands at their place in the
install) is added to its tables with msibuild.

Usage: msi.py --tree DIR --version X.Y[.Z] --icon FILE --output FILE.msi
"""
import argparse
import os
import subprocess
import sys
import tempfile
from xml.sax.saxutils import quoteattr

# Never change it: Windows Installer knows the versions of peer A by it.
UPGRADE_CODE = "8E1F4C52-3B7A-4D0B-9C8E-6A2F1D5B7E40"
PORT = 50001

# Custom action type: a program run in a folder (34), deferred (1024), as the
# system rather than the user (2048), its exit status ignored (64) so that a
# machine without a firewall service still installs.
NETSH_ACTION = 34 + 64 + 1024 + 2048


def msi_version(version):
    fields = (version.split(".") + ["0", "0"])[:3]
    return ".".join(fields)


def identifier(relative):
    """A table key for a file: letters, digits, dots and underscores."""
    return "f_" + "".join(c if c.isalnum() or c in "._" else "_" for c in relative)


def wxs(tree, version, icon):
    lines = []
    add = lines.append
    add('<?xml version="1.0" encoding="utf-8"?>')
    add('<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">')
    add('<Product Id="*" Name="peer A" Language="1033" Version=%s Manufacturer="peer A" UpgradeCode="%s">'
        % (quoteattr(msi_version(version)), UPGRADE_CODE))
    add('<Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine"'
        ' Description="peer A %s" Manufacturer="peer A"/>' % version)
    add('<Media Id="1" Cabinet="peer_a.cab" EmbedCab="yes"/>')
    add('<MajorUpgrade DowngradeErrorMessage="A newer version of peer A is already installed."/>')
    add('<Icon Id="peer_a.ico" SourceFile=%s/>' % quoteattr(icon))
    add('<Property Id="ARPPRODUCTICON" Value="peer_a.ico"/>')
    add('<Directory Id="TARGETDIR" Name="SourceDir">')
    add('<Directory Id="ProgramFiles64Folder">')
    add('<Directory Id="INSTALLDIR" Name="peer A">')
    components = []

    def add_files(folder, relative_folder):
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            relative = os.path.join(relative_folder, name) if relative_folder else name
            if os.path.isdir(path):
                add('<Directory Id=%s Name=%s>' % (quoteattr("d_" + identifier(relative)[2:]), quoteattr(name)))
                add_files(path, relative)
                add('</Directory>')
                continue
            key = identifier(relative)
            components.append(key)
            add('<Component Id=%s Guid="*" Win64="yes">' % quoteattr(key))
            add('<File Id=%s Name=%s Source=%s KeyPath="yes"/>' % (quoteattr(key), quoteattr(name), quoteattr(relative)))
            add('</Component>')

    add_files(tree, "")
    add('</Directory></Directory>')
    add('<Directory Id="ProgramMenuFolder"><Directory Id="MenuFolder" Name="peer A">')
    add('<Component Id="MenuEntry" Guid="*" Win64="yes">')
    add('<Shortcut Id="MenuShortcut" Name="peer A" Description="Ask a field station for its state of health"'
        ' Target="[INSTALLDIR]peer_a.exe" WorkingDirectory="INSTALLDIR"/>')
    add('<RemoveFolder Id="MenuFolder" On="uninstall"/>')
    add('<RegistryValue Root="HKLM" Key="Software\\peer A" Name="MenuEntry" Type="integer" Value="1" KeyPath="yes"/>')
    add('</Component>')
    add('</Directory></Directory>')
    add('</Directory>')
    add('<Feature Id="Main" Title="peer A" Level="1">')
    for key in components + ["MenuEntry"]:
        add('<ComponentRef Id=%s/>' % quoteattr(key))
    add('</Feature>')
    add('</Product>')
    add('</Wix>')
    return "\n".join(lines) + "\n"


def sql(text):
    return "'" + text.replace("'", "''") + "'"


def additions(program_component):
    """msibuild queries: the PATH entry and the firewall commands."""
    queries = [
        "CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, "
        "`Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)",
        # = set on install, - removed on uninstall, * the system's variable;
        # [~]; keeps what PATH holds, with the folder after it.
        "INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) VALUES "
        "('PathEntry', '=-*PATH', '[~];[INSTALLDIR]', %s)" % sql(program_component),
        "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)",
        "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)",
    ]
    netsh = "[System64Folder]netsh.exe advfirewall firewall "
    rule = ("add rule dir=in action=allow protocol=UDP localport=%d profile=domain,private,public" % PORT)
    sequence = 6500
    for number, program in enumerate(("peer_a.exe", "peer_a.com")):
        name = 'name="peer A replies (%s)"' % program
        actions = [
            # A rule left by an earlier install is replaced, not doubled.
            ("FirewallClear%d" % number, netsh + "delete rule " + name, "NOT REMOVE", sequence + 2 * number),
            ("FirewallAdd%d" % number, netsh + rule + " " + name + ' program="[INSTALLDIR]%s"' % program,
             "NOT REMOVE", sequence + 2 * number + 1),
            ("FirewallRemove%d" % number, netsh + "delete rule " + name, 'REMOVE~="ALL"', 1601 + number),
        ]
        for action, command, condition, at in actions:
            queries.append("INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES (%s, %d, "
                           "'INSTALLDIR', %s)" % (sql(action), NETSH_ACTION, sql(command)))
            queries.append("INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES "
                           "(%s, %s, %d)" % (sql(action), sql(condition), at))
    return queries


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tree", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--icon", required=True)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    tree = os.path.abspath(args.tree)
    if not os.path.isfile(os.path.join(tree, "peer_a.exe")):
        sys.exit("msi.py: no peer_a.exe in %s" % tree)

    output = os.path.abspath(args.output)
    # wixl finds sources by paths relative to where it runs: the tree.
    source = wxs(tree, args.version, os.path.relpath(os.path.abspath(args.icon), tree))
    with tempfile.TemporaryDirectory() as work:
        wxs_path = os.path.join(work, "peer-a.wxs")
        with open(wxs_path, "w", encoding="utf-8") as wxs_file:
            wxs_file.write(source)
        subprocess.run(["wixl", "-a", "x64", "-o", output, wxs_path], cwd=tree, check=True)
    for query in additions(identifier("peer_a.exe")):
        subprocess.run(["msibuild", output, "-q", query], check=True)


if __name__ == "__main__":
    main()
