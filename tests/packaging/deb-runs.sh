#!/bin/sh
# The executable unpacked from the .deb starts in a bare X server and shows the window
# "Сарвалон" with the program's icon. (That start-up loads no image-format plugin before the
# window is drawn, and loads them for the boxes once it is, tst_firstbox checks.)
set -eu
# shellcheck source=tests/packaging/lib.sh
. "$(dirname "$0")/lib.sh"

# xdotool matches the Cyrillic title only under a UTF-8 locale.
LC_ALL=C.UTF-8
export LC_ALL

if [ "${1-}" = --inside-x ]; then
    exe=$2
    QT_QPA_PLATFORM=xcb "$exe" >"$3" 2>&1 &
    pid=$!
    win=
    tries=0
    while [ -z "$win" ] && [ $tries -lt 40 ]; do   # at most about 20 s
        kill -0 $pid 2>/dev/null || { cat "$3" >&2; fail "the program ended before it showed a window"; }
        sleep 0.5
        win=$(xdotool search --name '^Сарвалон$' 2>/dev/null | head -n 1) || true
        tries=$((tries + 1))
    done
    if [ -z "$win" ]; then
        kill $pid 2>/dev/null || true
        cat "$3" >&2
        fail "no window titled 'Сарвалон' within 20 s"
    fi
    icons=$(xprop -id "$win" _NET_WM_ICON)
    kill $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
    # The window carries the sizes up to 64 px, which window managers draw; larger views take the
    # installed icon.
    for n in 16 24 32 48 64; do
        echo "$icons" | grep -q "Icon ($n x $n)" || fail "the window's icon has no ${n}x$n image"
    done
    echo "window $win titled 'Сарвалон' carries the program's icon"
    exit 0
fi

need "${CPACK:-cpack}" dpkg-deb dpkg-shlibdeps file xvfb-run xauth xdotool xprop

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
deb=$(make_deb "$1" "$tmp")
dpkg-deb -x "$deb" "$tmp/root"
xvfb-run -a -s "-screen 0 1024x768x24 -noreset" sh "$0" --inside-x "$tmp/root/usr/bin/sarvalon" "$tmp/app.log"
echo "PASS"
