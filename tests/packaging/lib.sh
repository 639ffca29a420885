# Shared by the packaging checks; sourced, not run. Each check takes the build folder as $1.

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Skips the check (CTest's skip code 77) when a tool it needs is missing.
need() {
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed" >&2; exit 77; }
    done
}

app_id=org.sarvalon.Sarvalon
icon_sizes="16 24 32 48 64 128 256"

# The value of KEY in the [Desktop Entry] group of FILE.
desktop_value() {
    sed -n '/^\[Desktop Entry\]/,/^\[/{s/^'"$2"'=//p}' "$1"
}

# Checks that PREFIX (/usr of a package, or an install prefix) holds exactly the
# program's files, each where desktops, the icon theme and man look for it.
check_layout() {
    prefix=$1
    expected=$(mktemp)
    {
        echo bin/sarvalon
        echo share/applications/$app_id.desktop
        echo share/doc/sarvalon/changelog.gz
        echo share/doc/sarvalon/copyright
        echo share/icons/hicolor/scalable/apps/$app_id.svg
        for n in $icon_sizes; do echo "share/icons/hicolor/${n}x$n/apps/$app_id.png"; done
        echo share/man/man1/sarvalon.1.gz
        echo share/metainfo/$app_id.metainfo.xml
    } | LC_ALL=C sort >"$expected"
    actual=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
    if [ "$actual" != "$(cat "$expected")" ]; then
        echo "$actual" | diff -u "$expected" - >&2 || true
        rm -f "$expected"
        fail "installed files differ from the expected list (- expected, + installed)"
    fi
    rm -f "$expected"

    [ -x "$prefix/bin/sarvalon" ] || fail "bin/sarvalon is not executable"
    file -L "$prefix/bin/sarvalon" | grep -q ELF || fail "bin/sarvalon is not an ELF executable"

    desktop=$prefix/share/applications/$app_id.desktop
    [ "$(desktop_value "$desktop" Exec)" = sarvalon ] || fail "desktop entry: Exec is not 'sarvalon'"
    [ "$(desktop_value "$desktop" Icon)" = $app_id ] || fail "desktop entry: Icon is not '$app_id'"
    [ "$(desktop_value "$desktop" Name)" = "Сарвалон" ] || fail "desktop entry: Name is not 'Сарвалон'"

    file "$prefix/share/icons/hicolor/scalable/apps/$app_id.svg" | grep -q 'SVG' \
        || fail "the scalable icon is not an SVG"
    for n in $icon_sizes; do
        png=$prefix/share/icons/hicolor/${n}x$n/apps/$app_id.png
        file "$png" | grep -q "PNG image data, $n x $n," || fail "${n}x$n icon: $(file -b "$png")"
    done

    metainfo=$prefix/share/metainfo/$app_id.metainfo.xml
    grep -q "<id>$app_id</id>" "$metainfo" || fail "metainfo: the component id is not $app_id"
    grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" \
        || fail "metainfo: the launchable is not $app_id.desktop"

    for gz in share/doc/sarvalon/changelog.gz share/man/man1/sarvalon.1.gz; do
        gzip -t "$prefix/$gz" || fail "$gz is not a valid gzip file"
    done
    grep -q '^License: MIT' "$prefix/share/doc/sarvalon/copyright" || fail "copyright names no MIT licence"
}

# Builds the .deb from build folder $1 into folder $2 and prints its path.
make_deb() {
    "${CPACK:-cpack}" -G DEB --config "$1/CPackConfig.cmake" -B "$2" >"$2/cpack.log" 2>&1 \
        || { cat "$2/cpack.log" >&2; fail "cpack -G DEB failed"; }
    set -- "$2"/sarvalon_*.deb
    if [ $# -ne 1 ] || [ ! -f "$1" ]; then
        fail "cpack made no single sarvalon_*.deb"
    fi
    echo "$1"
}
