#!/bin/sh
# The .deb: its control fields, its dependencies, its files, a stripped executable,
# and no lintian error (warnings are printed, not failed).
set -eu
# shellcheck source=tests/packaging/lib.sh
. "$(dirname "$0")/lib.sh"
need "${CPACK:-cpack}" dpkg-deb dpkg-shlibdeps lintian file gzip

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
deb=$(make_deb "$1" "$tmp")

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = sarvalon ] || fail "Package is '$(field Package)'"
for f in Version Maintainer Section Priority Description Architecture; do
    [ -n "$(field $f)" ] || fail "the control file has no $f"
done
if dpkg-deb --info "$deb" | grep -q '^ Homepage:'; then
    fail "the control file names a home page, and there is none"
fi
depends=$(field Depends)
echo "Depends: $depends"
# From dpkg-shlibdeps: versioned, so a hand-written list would not pass.
echo "$depends" | grep -Eq 'libqt6widgets6 \(>= [0-9]' || fail "Depends lacks libqt6widgets6 from dpkg-shlibdeps"
echo "$depends" | grep -Eq 'libc6 \(>= [0-9]' || fail "Depends lacks libc6 from dpkg-shlibdeps"
echo "$depends" | grep -Eq '(^|, )qt6-translations-l10n(,|$)' || fail "Depends lacks qt6-translations-l10n"
echo "$depends" | grep -Eq '(^|, )fonts-paratype \| fonts-liberation2(,|$)' || fail "Depends lacks the fonts"

dpkg-deb -x "$deb" "$tmp/root"
check_layout "$tmp/root/usr"
# No address that does not exist, in the control file or in any file the package installs.
if { dpkg-deb --info "$deb"; find "$tmp/root" -type f -name '*.gz' -exec gzip -dc {} +;
     find "$tmp/root" -type f ! -name '*.gz' -exec cat {} +; } | grep -aqiE 'example\.(org|com|net)'; then
    fail "the package names an example address"
fi
# A version bump needs its changelog entry and its AppStream release.
version=$(field Version)
gzip -dc "$tmp/root/usr/share/doc/sarvalon/changelog.gz" | head -n 1 | grep -qF "sarvalon ($version)" \
    || fail "the changelog's newest entry is not version $version"
grep -o '<release version="[^"]*"' "$tmp/root/usr/share/metainfo/$app_id.metainfo.xml" | head -n 1 \
    | grep -qF "\"$version\"" || fail "the metainfo's newest release is not version $version"
file "$tmp/root/usr/bin/sarvalon" | grep -q ', stripped' || fail "usr/bin/sarvalon is not stripped"

# lintian warns when it runs as root; that is expected in CI.
lintian --info --tag-display-limit 0 "$deb" >"$tmp/lintian.log" 2>&1 || true
cat "$tmp/lintian.log"
# A package whose builder gave no mail address (DEBEMAIL) names none, rather than a made-up one;
# lintian wants one, and that alone is expected then.
errors=$(grep '^E: ' "$tmp/lintian.log" || true)
case $(field Maintainer) in
    *'<'*) ;;
    *) errors=$(echo "$errors" | grep -v '^E: sarvalon: malformed-contact Maintainer ' || true) ;;
esac
if [ -n "$errors" ]; then
    fail "lintian reports errors"
fi
grep -q '^sarvalon' "$tmp/lintian.log" && echo "(lintian warnings above are not failures)"
echo "PASS"
