# Sourced by the scripts that build a Qt of their own (the static Qt for
# Windows, the ThreadSanitizer Qt): the version, the cache both live in, and
# qt_source, which fetches Debian's qt6-base source into the cache once and
# sets $src to it. Both Qts are built from that one source.
qt_version=6.4.2
cache=${PEERA_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/peer-a}

qt_source() {
    mkdir -p "$cache/src"
    src=$(find "$cache/src" -maxdepth 1 -type d -name "qt6-base-$qt_version*" | head -n 1)
    [ -n "$src" ] && return
    # apt-get source needs a deb-src entry: one made from the machine's own Debian entry.
    if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        local sudo=""
        [ "$(id -u)" -ne 0 ] && sudo=sudo
        if [ -f /etc/apt/sources.list.d/debian.sources ]; then
            sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
                $sudo tee /etc/apt/sources.list.d/peer-a-deb-src.sources >/dev/null
        else
            grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
                $sudo tee /etc/apt/sources.list.d/peer-a-deb-src.list >/dev/null
        fi
        $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
    fi
    (cd "$cache/src" && apt-get source -qq "qt6-base=$qt_version*" 2>/dev/null || apt-get source -qq qt6-base)
    src=$(find "$cache/src" -maxdepth 1 -type d -name "qt6-base-$qt_version*" | head -n 1)
    [ -n "$src" ] || { echo "Debian's qt6-base $qt_version source was not found" >&2; exit 1; }
}
