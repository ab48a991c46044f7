#!/usr/bin/env bash
# CI step: the packages, installed and used.
#
# From the tested build (KORVELIN_BUILD, default build/) cpack makes the Debian packages, which
# lintian must pass without errors; the desktop entry and AppStream metainfo are validated
# (without network). The packages are installed with dpkg on this machine; the installed
# program must answer -h as the build does, man must render the installed page with every
# option of the help in it, the installed completions must load, the window module must start,
# and the example under examples/ is built against the installed prefix (CMake with the shared
# and the static library, and pkg-config) and must list the sample as the program does; the
# Python tests pass on the installed python3-korvelin. The
# packages are removed again at the end. Then the Windows cross build (KORVELIN_WIN_BUILD_DIR,
# default build-win, made by 40-windows.sh) is packed as a .zip, which must hold korvelin.exe,
# README.md and LICENSE.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/../.."
root=$PWD
build=${KORVELIN_BUILD:-build}
win_build=${KORVELIN_WIN_BUILD_DIR:-build-win}
packages=(korvelin korvelin-gui libkorvelin1 libkorvelin-dev python3-korvelin)
t0=$SECONDS

sudo=()
((EUID == 0)) || sudo=(sudo)
work=$(mktemp -d)
cleanup() {
    "${sudo[@]}" dpkg --purge "${packages[@]}" > /dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "50-package: $*" >&2
    exit 1
}

# ---- Debian packages -------------------------------------------------------------------------
cmake --build "$build" > /dev/null
(cd "$build" && cpack -G DEB -B "$work/deb" > "$work/cpack.log" 2>&1) || {
    cat "$work/cpack.log" >&2
    fail "cpack -G DEB failed"
}
debs=()
for p in "${packages[@]}"; do debs+=("$(echo "$work"/deb/"${p}"_*.deb)"); done
for d in "${debs[@]}"; do [ -f "$d" ] || fail "no package $d"; done

# Errors fail the step; warnings and notes are shown.
status=0
lintian --fail-on error "${debs[@]}" > "$work/lintian.log" 2>&1 || status=$?
grep -v 'running with root privileges' "$work/lintian.log" || true
[ "$status" -eq 0 ] || fail "lintian found errors"

# The command line needs no Qt.
if dpkg-deb -f "${debs[0]}" Depends | grep -qi qt; then
    fail "korvelin depends on Qt: $(dpkg-deb -f "${debs[0]}" Depends)"
fi

"${sudo[@]}" dpkg -i "${debs[@]}" > "$work/dpkg.log" || {
    cat "$work/dpkg.log" >&2
    fail "dpkg -i failed"
}
t1=$SECONDS

# ---- The installed files ---------------------------------------------------------------------
[ "$(command -v korvelin)" = /usr/bin/korvelin ] || fail "korvelin is not /usr/bin/korvelin"
/usr/bin/korvelin -h > "$work/help.txt" || fail "korvelin -h failed"
"$build/korvelin" -h | cmp -s - "$work/help.txt" || fail "installed korvelin -h differs from the build's"

page=$(dpkg -L korvelin | grep '/man1/korvelin\.1\.gz$') || fail "no manual page installed"
MANWIDTH=80 man --warnings -l "$page" > "$work/man.txt" 2> "$work/man.err" || fail "man -l $page failed"
[ ! -s "$work/man.err" ] || { cat "$work/man.err" >&2; fail "man warns about $page"; }
# Every option the help lists is on the page.
grep -oE '^  -[^ ,]+' "$work/help.txt" | while read -r option; do
    grep -qF -- "$option" "$work/man.txt" || fail "option $option is missing from the manual page"
done

bash tests/packaging/completion_test.sh /usr/share/bash-completion/completions/korvelin ||
    fail "the installed bash completion fails"
if command -v zsh > /dev/null; then
    zsh -n /usr/share/zsh/site-functions/_korvelin || fail "the zsh completion does not parse"
fi

desktop=$(dpkg -L korvelin-gui | grep '/applications/.*\.desktop$')
metainfo=$(dpkg -L korvelin-gui | grep '/metainfo/.*\.metainfo\.xml$')
desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate $metainfo"
for size in 16 22 24 32 48 64 128 256; do
    [ -f "/usr/share/icons/hicolor/${size}x${size}/apps/$(basename "$desktop" .desktop).png" ] ||
        fail "no ${size} px icon"
done

# The window opens from the installed module: it runs until stopped.
status=0
QT_QPA_PLATFORM=offscreen timeout 3 /usr/bin/korvelin > "$work/window.log" 2>&1 || status=$?
[ "$status" -eq 124 ] || { cat "$work/window.log" >&2; fail "the window ended with status $status"; }

# ---- The example against the installed library -----------------------------------------------
/usr/bin/korvelin samples/hello.exe "$work/expected.txt" > /dev/null
check_example() {
    local name=$1 exe=$2
    "$exe" samples/hello.exe > "$work/$name.txt" 2> "$work/$name.err" || {
        cat "$work/$name.err" >&2
        fail "example ($name) failed"
    }
    cmp -s "$work/expected.txt" "$work/$name.txt" || fail "example ($name) lists differently"
}
config=$(dpkg -L libkorvelin-dev | grep '/korvelinConfig\.cmake$')
for kind in shared static; do
    static=OFF
    [ "$kind" = static ] && static=ON
    cmake -G Ninja -S examples -B "$work/example-$kind" -DCMAKE_BUILD_TYPE=Release \
        -DKORVELIN_EXAMPLE_STATIC=$static > "$work/example-$kind.log" ||
        { cat "$work/example-$kind.log" >&2; fail "the example ($kind) does not configure"; }
    found=$(sed -n 's/^korvelin_DIR:PATH=//p' "$work/example-$kind/CMakeCache.txt")
    [ "$found/korvelinConfig.cmake" = "$config" ] || fail "the example found korvelin in $found"
    cmake --build "$work/example-$kind" > "$work/example-$kind.log" ||
        { cat "$work/example-$kind.log" >&2; fail "the example ($kind) does not build"; }
    check_example "$kind" "$work/example-$kind/korvelin_list"
done
ldd "$work/example-shared/korvelin_list" | grep -qE 'libkorvelin\.so\.1 => (/usr)?/lib/' ||
    fail "the shared example does not use the installed libkorvelin.so.1"
# shellcheck disable=SC2046 # pkg-config's flags are words
g++ -O2 -o "$work/example-pc" examples/list.cpp $(pkg-config --cflags --libs korvelin) ||
    fail "the example does not build with pkg-config"
check_example pkg-config "$work/example-pc"
t2=$SECONDS

# ---- The Python module from its package ------------------------------------------------------
(cd "$work" && KORVELIN=/usr/bin/korvelin /usr/bin/python3 -m pytest -q -p no:cacheprovider \
    "$root/tests/python") > "$work/pytest.log" 2>&1 || {
    cat "$work/pytest.log" >&2
    fail "the Python tests fail on python3-korvelin"
}
/usr/bin/python3 -c 'import korvelin; assert korvelin.__file__.startswith("/usr/lib/python3/dist-packages/")' ||
    fail "korvelin is not imported from python3-korvelin"

# ---- Windows .zip ----------------------------------------------------------------------------
[ -f "$win_build/CMakeCache.txt" ] || scripts/build-windows.sh > /dev/null
(cd "$win_build" && cpack -G ZIP -B "$work/zip" > "$work/zip.log" 2>&1) || {
    cat "$work/zip.log" >&2
    fail "cpack -G ZIP failed"
}
zip=$(echo "$work"/zip/korvelin-*-win64.zip)
[ -f "$zip" ] || fail "no Windows .zip"
(cd "$work" && cmake -E tar tf "$zip") | sed "s|^[^/]*/||" | grep -v "^$" | sort > "$work/zip.txt"
printf '%s\n' LICENSE README.md korvelin.exe | cmp -s - "$work/zip.txt" ||
    fail "the .zip holds $(tr '\n' ' ' < "$work/zip.txt")"

echo "50-package: $(cd "$work/deb" && echo *.deb) and $(basename "$zip"):" \
    "packages $((t1 - t0)) s, installed checks $((t2 - t1)) s, zip $((SECONDS - t2)) s"
