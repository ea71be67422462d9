#!/usr/bin/env bash
# Installs the build into a staging folder and checks what a user gets: the
# laid-out tree, the menu entry, metainfo and man page through their
# validators, the exporter's systemd unit through systemd-analyze verify, then the .deb: its name, its Depends, and the extracted
# program's --version, --help and a bad option with no display. lintian
# checks the .deb as a Debian reviewer would.
# Usage: check_package.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

stage=$work/stage
DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
for f in bin/peer_a bin/peer-a-station-simulator share/applications/peer-a.desktop share/man/man1/peer_a.1.gz \
    share/man/man1/peer-a-station-simulator.1.gz share/doc/peer-a/changelog.gz share/doc/peer-a/copyright \
    share/doc/peer-a/examples/exporter-tls.conf share/doc/peer-a/monitoring.md share/doc/peer-a/examples/prometheus.yml \
    share/doc/peer-a/examples/soh-alerts.yml share/doc/peer-a/examples/alertmanager.yml \
    share/doc/peer-a/examples/soh-dashboard.json \
    share/peer-a/icinga2/peer-a.conf; do
    [ -f "$stage/usr/$f" ] || fail "not installed: $f"
done
sizes=$("$build/packaging/make_icon" --sizes)
[ -n "$sizes" ] || fail "make_icon --sizes said nothing"
for size in $sizes; do
    icon=$stage/usr/share/icons/hicolor/${size}x${size}/apps/peer-a.png
    [ -f "$icon" ] || fail "no ${size}x${size} icon"
    file "$icon" | grep -q "PNG image data, $size x $size" || fail "icon $icon: $(file -b "$icon")"
done
metainfo=$(ls "$stage"/usr/share/metainfo/*.metainfo.xml)
desktop-file-validate "$stage/usr/share/applications/peer-a.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
grep -q '<screenshot' "$metainfo" || fail "no screenshot in the metainfo"
for page in peer_a:--query peer-a-station-simulator:--flood; do
    man -l "$stage/usr/share/man/man1/${page%%:*}.1.gz" >"$work/man.out" 2>"$work/man.err" \
        || fail "man page ${page%%:*} does not render"
    grep -q -- "${page#*:}" "$work/man.out" || fail "man page ${page%%:*} lacks ${page#*:}"
    [ -s "$work/man.err" ] && { cat "$work/man.err"; fail "man page ${page%%:*}: warnings"; }
done
# The exporter's service: its settings, and a unit that systemd takes.
unit=$stage/lib/systemd/system/peer-a-exporter.service
[ -f "$unit" ] && [ -f "$stage/etc/default/peer-a-exporter" ] || fail "the exporter's unit or settings are not installed"
[ -f "$stage/etc/nagios-plugins/config/peer-a.cfg" ] || fail "the Nagios commands are not installed"
# systemd checks that the program exists where the unit runs it: the staged one.
sed "s|/usr/bin/peer_a|$stage/usr/bin/peer_a|; s|/etc/default/peer-a-exporter|$stage/etc/default/peer-a-exporter|" \
    "$unit" >"$work/peer-a-exporter.service"
systemd-analyze verify --man=no "$work/peer-a-exporter.service" >"$work/verify" 2>&1 || { cat "$work/verify"; fail "systemd-analyze verify"; }
grep -q . "$work/verify" && { cat "$work/verify"; fail "systemd-analyze verify: warnings"; }
# Sandboxed as far as the exporter allows: an exposure of at most 2.0 of 10.
systemd-analyze security --offline=true --threshold=20 "$work/peer-a-exporter.service" >"$work/security" 2>&1 ||
    { grep -E '✗|Overall' "$work/security"; fail "systemd-analyze security: exposure above 2.0"; }
echo "the exporter's unit: $(grep -o 'exposure level.*' "$work/security")"
echo "installed tree: ok"

(cd "$build" && cpack -G DEB >/dev/null) || fail "cpack"
deb=$build/peer-a_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in fonts-liberation2 libqt6widgets6 libqt6network6 libc6; do
    [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
# Debian's own package checker: no error, no warning, and the hardening it
# looks for (reported only as information).
lintian -I --tag-display-limit 0 "$deb" 2>/dev/null >"$work/lintian" || true
grep -E '^(E|W): |hardening' "$work/lintian" && fail "lintian"
lintian --fail-on error,warning "$deb" >/dev/null 2>&1 || { cat "$work/lintian"; fail "lintian"; }
echo "lintian: clean"
dpkg-deb -x "$deb" "$work/deb"
program=$work/deb/usr/bin/peer_a
headless() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }
# The version, and the Qt it runs with and under which licence.
headless "$program" --version >"$work/version" || fail "--version exited $?"
[ "$(head -n 1 "$work/version")" = "peer A $version" ] || fail "--version: $(cat "$work/version")"
grep -q "^Qt 6\.[0-9.]*, used under the GNU LGPL version 3 (LGPL-3.0-only)" "$work/version" ||
    fail "--version names no Qt and licence: $(cat "$work/version")"
# The notices say that Qt is Debian's own, linked dynamically.
grep -q "linked dynamically" "$work/deb/usr/share/doc/peer-a/THIRD-PARTY-NOTICES.txt" ||
    fail "no third-party notices in /usr/share/doc/peer-a"
# Into a file: grep -q would stop reading at its match, and the program
# rightly fails when the rest of its help cannot be written.
headless "$program" --help >"$work/help" || fail "--help exited $?"
grep -q -- "--query" "$work/help" || fail "--help"
status=0
timeout 20 env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$program" --no-such-option \
    2>"$work/err" || status=$?
[ "$status" -ne 0 ] && [ "$status" -ne 124 ] || fail "a bad option exited $status"
grep -q "no-such-option" "$work/err" || fail "a bad option said: $(cat "$work/err")"
echo "package $(basename "$deb"): ok (Depends: $depends)"
