#!/usr/bin/env bash
# Signs Windows programs, installers and MSI packages in place with the
# organisation's certificate: PEERA_SIGN_PFX names a PKCS#12 file and
# PEERA_SIGN_PASSWORD_FILE a file that holds its password (read by
# osslsigncode itself: the password is never on a command line, nor
# printed). PEERA_SIGN_TIMESTAMP_URL, if set, names an RFC 3161 timestamp
# server; by default there is none.
# With neither variable set, nothing is signed and it says nothing (the
# build says so once, with --status).
# Usage: scripts/sign-windows.sh FILE...    scripts/sign-windows.sh --status
set -euo pipefail
pfx=${PEERA_SIGN_PFX:-}
password_file=${PEERA_SIGN_PASSWORD_FILE:-}

if [ -z "$pfx" ] && [ -z "$password_file" ]; then
    [ "${1:-}" = --status ] && echo "Not signed: set PEERA_SIGN_PFX and PEERA_SIGN_PASSWORD_FILE to sign with your organisation's certificate (README)."
    exit 0
fi
[ -n "$pfx" ] && [ -n "$password_file" ] ||
    { echo "sign-windows.sh: set both PEERA_SIGN_PFX and PEERA_SIGN_PASSWORD_FILE, or neither" >&2; exit 1; }
[ -r "$pfx" ] || { echo "sign-windows.sh: cannot read the certificate $pfx (PEERA_SIGN_PFX)" >&2; exit 1; }
[ -r "$password_file" ] ||
    { echo "sign-windows.sh: cannot read the password file $password_file (PEERA_SIGN_PASSWORD_FILE)" >&2; exit 1; }
if [ "${1:-}" = --status ]; then
    echo "Signing with $pfx${PEERA_SIGN_TIMESTAMP_URL:+, timestamped by $PEERA_SIGN_TIMESTAMP_URL}."
    exit 0
fi

timestamp=()
[ -n "${PEERA_SIGN_TIMESTAMP_URL:-}" ] && timestamp=(-ts "$PEERA_SIGN_TIMESTAMP_URL")
# osslsigncode writes a new file, never over one: it signs into a folder of
# its own, and the result is written over the file, which keeps its mode.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for file in "$@"; do
    if ! osslsigncode sign -pkcs12 "$pfx" -readpass "$password_file" -h sha256 -n "peer A" \
        "${timestamp[@]}" -in "$file" -out "$work/signed" >"$work/log" 2>&1; then
        echo "sign-windows.sh: could not sign $file:" >&2
        cat "$work/log" >&2
        exit 1
    fi
    cat "$work/signed" >"$file"
    rm -f "$work/signed"
done
