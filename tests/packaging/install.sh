#!/bin/sh
# cmake --install puts every file where desktops look for it, and the desktop entry and
# the AppStream metadata pass their validators.
set -eu
# shellcheck source=tests/packaging/lib.sh
. "$(dirname "$0")/lib.sh"
need desktop-file-validate appstreamcli file gzip

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"${CMAKE:-cmake}" --install "$1" --prefix "$tmp/prefix" >"$tmp/install.log" \
    || { cat "$tmp/install.log" >&2; fail "cmake --install failed"; }
check_layout "$tmp/prefix"

out=$(desktop-file-validate "$tmp/prefix/share/applications/$app_id.desktop" 2>&1) \
    || { echo "$out" >&2; fail "desktop-file-validate"; }
[ -z "$out" ] || echo "$out"
appstreamcli validate --no-net --explain "$tmp/prefix/share/metainfo/$app_id.metainfo.xml" \
    || fail "appstreamcli validate"
echo "PASS"
