#!/bin/sh
# The program loads its libraries from the system's folders only: the build tree's executable
# has no empty or relative library search path (an empty entry means the current folder), the
# installed one has none at all, and a libz.so.1 put in the folder the program is started from
# is not loaded.
set -eu
# shellcheck source=tests/packaging/lib.sh
. "$(dirname "$0")/lib.sh"
need readelf "${CMAKE:-cmake}"

# The RPATH and RUNPATH entries of ELF file $1, one per line (an empty line for an empty entry).
search_path() {
    readelf -d "$1" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]$/\2/p' | tr ':' '\n'
}

exe=$1/bin/sarvalon
[ -x "$exe" ] || fail "$exe is not built"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

readelf -d "$exe" | grep -E '\((RPATH|RUNPATH)\)' || true
search_path "$exe" >"$tmp/build-path"
while IFS= read -r entry; do
    case $entry in
        /*) ;;
        '') fail "the build tree's executable searches the current folder for libraries (an empty entry)" ;;
        *) fail "the build tree's executable searches the relative folder '$entry' for libraries" ;;
    esac
done <"$tmp/build-path"

"${CMAKE:-cmake}" --install "$1" --prefix "$tmp/prefix" >"$tmp/install.log" \
    || { cat "$tmp/install.log" >&2; fail "cmake --install failed"; }
installed=$(search_path "$tmp/prefix/bin/sarvalon" | tr '\n' ':')
[ -z "$installed" ] || fail "the installed executable has a library search path: $installed"

# A working copy of the real zlib, so the program runs even where it would load it.
readelf -d "$exe" | grep -qF '[libz.so.1]' || fail "the executable no longer needs libz.so.1: plant another library"
zlib=$(ldd "$exe" | sed -n 's/^[[:space:]]*libz\.so\.1 => \(\/[^ ]*\) .*/\1/p')
[ -f "$zlib" ] || fail "the system's libz.so.1 is not found"
mkdir "$tmp/work"
cp "$zlib" "$tmp/work/libz.so.1"
(cd "$tmp/work" && LD_DEBUG=libs LD_DEBUG_OUTPUT="$tmp/ld" "$exe" --version >"$tmp/version") \
    || fail "the program did not run from a folder holding libz.so.1"
grep -q '^sarvalon ' "$tmp/version" || fail "the program printed no version: $(cat "$tmp/version")"
loaded=$(sed -n 's/.*calling init: //p' "$tmp"/ld.*)
echo "$loaded" | grep -q 'libz\.so\.1$' || fail "the loader's report names no libz.so.1"
if echo "$loaded" | grep -v '^/' | grep -q .; then
    fail "libraries loaded from the current folder: $(echo "$loaded" | grep -v '^/' | tr '\n' ' ')"
fi
if echo "$loaded" | grep -qF "$tmp/work/"; then
    fail "a library loaded from the working folder"
fi
echo "PASS"
