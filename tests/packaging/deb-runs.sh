#!/bin/sh
# The executable unpacked from the .deb starts in a bare X server and shows the window
# "Сарвалон" with the program's icon.
set -eu
. "$(dirname "$0")/lib.sh"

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
    icons=$(xprop -id "$win" _NET_WM_ICON | grep -c 'Icon (' || true)
    kill $pid
    wait $pid 2>/dev/null || true
    [ "$icons" -ge 7 ] || fail "the window carries $icons icon sizes, not the program's seven"
    echo "window $win titled 'Сарвалон' with $icons icon sizes"
    exit 0
fi

need "${CPACK:-cpack}" dpkg-deb dpkg-shlibdeps file xvfb-run xauth xdotool xprop

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
deb=$(make_deb "$1" "$tmp")
dpkg-deb -x "$deb" "$tmp/root"
xvfb-run -a -s "-screen 0 1024x768x24" sh "$0" --inside-x "$tmp/root/usr/bin/sarvalon" "$tmp/app.log"
echo "PASS"
