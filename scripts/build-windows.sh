#!/usr/bin/env bash
# Cross-builds korvelin.exe for 64-bit Windows with Debian's mingw-w64, and installs what the
# build and its checks under Wine need from Debian packages when it is missing.
#
#   scripts/build-windows.sh [extra cmake options...]
#
# KORVELIN_WIN_BUILD_DIR: build folder (default build-win). The result is a single static
# console program, $KORVELIN_WIN_BUILD_DIR/korvelin.exe, that needs no mingw DLLs. The window is
# not part of this build (Debian has no Qt for mingw), so korvelin.exe runs the command line
# only; started without arguments it says that the window cannot be opened.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
build_dir=${KORVELIN_WIN_BUILD_DIR:-build-win}

# wine and wine64 run the checks; wine32 is not needed for a 64-bit program.
# libz-mingw-w64-dev: zlib for the cdzl codec of CHD images (Debian has no Windows liblzma or
# libFLAC, so cdlz and cdfl hunks get a message saying so).
packages=(cmake ninja-build libfmt-dev g++-mingw-w64-x86-64 wine wine64 libz-mingw-w64-dev)

missing=()
for pkg in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
    fi
done
if ((${#missing[@]})); then
    echo "build-windows: installing ${missing[*]}"
    sudo=()
    ((EUID == 0)) || sudo=(sudo)
    apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get)
    if ! "${apt[@]}" install -y -q --no-install-recommends "${missing[@]}" </dev/null; then
        "${apt[@]}" update -q </dev/null
        "${apt[@]}" install -y -q --no-install-recommends "${missing[@]}" </dev/null
    fi
fi

cmake -G Ninja -S . -B "$build_dir" \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DCMAKE_BUILD_TYPE=Release \
    -DKORVELIN_GUI=OFF \
    -DKORVELIN_TESTS=OFF \
    -DKORVELIN_BENCH=OFF \
    -DKORVELIN_FUZZ=OFF \
    -DKORVELIN_SANITIZE=OFF \
    -DKORVELIN_FMT_HEADER_ONLY=ON \
    -DZLIB_USE_STATIC_LIBS=ON \
    "$@"
cmake --build "$build_dir" --target korvelin

exe="$build_dir/korvelin.exe"
# A DLL of the toolchain among the imports means the static link did not take.
if x86_64-w64-mingw32-objdump -p "$exe" |
    grep -iE 'DLL Name: *(libstdc\+\+|libgcc|libwinpthread|libfmt|zlib)'; then
    echo "build-windows: $exe depends on mingw DLLs; it must be linked statically" >&2
    exit 1
fi
echo "build-windows: built $exe"
