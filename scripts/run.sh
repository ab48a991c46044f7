#!/usr/bin/env bash
# Set-up, build and runs for a Debian 12 machine.
#
#   scripts/run.sh demo   install what is missing, build, disassemble samples/hello.exe
#   scripts/run.sh test   install what is missing, build with warnings as errors, run all tests
#
# Run as root, or as a user who may use sudo (only apt-get is run through it).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"

usage() {
    echo "usage: $0 demo|test" >&2
    exit 2
}

# The package names of the given lists, without comments and blank lines.
packages_in() {
    sed -e 's/#.*//' -e 's/[[:space:]]//g' "$@" | grep -v '^$'
}

is_installed() {
    [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]
}

# Installs the packages of the given lists that are not installed yet.
install_missing() {
    local missing=() pkg
    for pkg in $(packages_in "$@"); do
        is_installed "$pkg" || missing+=("$pkg")
    done
    [ "${#missing[@]}" -eq 0 ] && return 0

    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null; then
            echo "run.sh: missing packages: ${missing[*]}; run as root or install sudo" >&2
            exit 1
        fi
        sudo=(sudo)
    fi
    echo "run.sh: installing ${missing[*]}"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
        --no-install-recommends "${missing[@]}" </dev/null
}

configure_and_build() {
    cmake -G Ninja -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release "$@"
    cmake --build "$BUILD"
}

demo() {
    install_missing "$ROOT/scripts/packages-build.txt"
    configure_and_build -DKORVELIN_TESTS=OFF -DKORVELIN_WERROR=OFF
    cd "$ROOT"
    echo "\$ ./build/korvelin samples/hello.exe build/hello.txt"
    ./build/korvelin samples/hello.exe build/hello.txt
    echo "\$ head -n 24 build/hello.txt"
    head -n 24 build/hello.txt
}

run_ci_steps() {
    local step
    shopt -s nullglob
    for step in "$ROOT"/scripts/ci.d/*.sh; do
        if [ ! -x "$step" ]; then
            echo "run.sh: warning: $step is not executable; skipped" >&2
            continue
        fi
        echo "run.sh: step ${step#"$ROOT"/}"
        (cd "$ROOT" && KORVELIN_ROOT="$ROOT" KORVELIN_BUILD="$BUILD" "$step") || {
            echo "run.sh: step ${step#"$ROOT"/} failed" >&2
            exit 1
        }
    done
}

run_tests() {
    install_missing "$ROOT/scripts/packages-build.txt" "$ROOT/scripts/packages-test.txt"
    configure_and_build -DKORVELIN_TESTS=ON -DKORVELIN_WERROR=ON
    (cd "$BUILD" && ctest --output-on-failure) || {
        echo "run.sh: tests failed" >&2
        exit 1
    }
    run_ci_steps
    echo "run.sh: all tests passed"
}

[ $# -eq 1 ] || usage
case "$1" in
    demo) demo ;;
    test) run_tests ;;
    *) usage ;;
esac
