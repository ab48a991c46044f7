#!/usr/bin/env bash
# Runs the Windows build under Wine on a table of command-line cases and compares each run with
# the Linux build on the same files: exit status, standard output and error (line ends
# normalised), and the listing, which must be the Linux listing with every LF turned into CR LF.
# Last, a stand-in window module shows that a start without arguments loads korvelin-gui.dll.
#
#   tests/windows/wine_checks.sh [KORVELIN_EXE]      (default build-win/korvelin.exe)
#
# KORVELIN_LINUX_BIN: the Linux executable to compare with (default build/korvelin).
# KORVELIN_WINE: the Wine loader (default /usr/lib/wine/wine64, else wine64 or wine on PATH).
# Wine runs in a private prefix in a temporary folder with no display, no standard input and a
# time limit on every call, so nothing can wait for input or open a dialog.
set -uo pipefail

die() {
    echo "wine checks: $*" >&2
    exit 1
}

# Paths given by the caller are relative to the caller's folder, the defaults to the repository.
from_caller() { if [[ $1 == /* ]]; then echo "$1"; else echo "$PWD/$1"; fi; }
exe=${1:+$(from_caller "$1")}
linux_bin=${KORVELIN_LINUX_BIN:+$(from_caller "$KORVELIN_LINUX_BIN")}
cd "$(dirname "${BASH_SOURCE[0]}")/../.." || die "cannot enter the repository"
exe=${exe:-$PWD/build-win/korvelin.exe}
linux_bin=${linux_bin:-$PWD/build/korvelin}
[[ -f $exe ]] || die "$exe not found; build it with scripts/build-windows.sh"
[[ -x $linux_bin ]] || die "the Linux build $linux_bin is missing; build it first or set KORVELIN_LINUX_BIN"

if [[ -n ${KORVELIN_WINE:-} ]]; then
    wine=$KORVELIN_WINE
elif [[ -x /usr/lib/wine/wine64 ]]; then
    wine=/usr/lib/wine/wine64
else
    wine=$(command -v wine64 || command -v wine) || die "wine64 is not installed (apt-get install wine64)"
fi
if [[ -x /usr/lib/wine/wineserver ]]; then
    wineserver=/usr/lib/wine/wineserver
else
    wineserver=$(command -v wineserver) || die "wineserver is not installed (apt-get install wine)"
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/korvelin-wine.XXXXXX") || die "cannot create a temporary folder"
export WINEPREFIX=$tmp/prefix WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko installer prompts, no menu entries written into the host's home.
export WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
unset DISPLAY WAYLAND_DISPLAY
# Wine turns the host's file names and arguments into Windows text through the locale.
export LC_ALL=C.UTF-8

cleanup() {
    if [[ -d $WINEPREFIX ]]; then
        "$wineserver" -k >/dev/null 2>&1
        timeout 30 "$wineserver" -w >/dev/null 2>&1
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now() { echo "${EPOCHREALTIME/,/.}"; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

t_start=$(now)
# One server for the boot and all runs; it ends 60 s after the last one, or at cleanup.
mkdir -p "$WINEPREFIX"
"$wineserver" -p60 || die "cannot start wineserver"
if ! timeout 240 "$wine" wineboot -i </dev/null >"$tmp/wineboot.log" 2>&1; then
    cat "$tmp/wineboot.log" >&2
    die "wineboot -i failed or took longer than 240 s"
fi
t_boot=$(since "$t_start")
echo "wine checks: wineboot -i took ${t_boot} s"
# A crashing program ends with its status instead of waiting on the crash dialog.
timeout 60 "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    </dev/null >/dev/null 2>&1 || die "cannot write the Wine registry"

# The two programs under one name, so that usage lines and messages match word for word.
mkdir -p "$tmp/win" "$tmp/linux" "$tmp/work/games" "$tmp/work/adir" "$tmp/cases"
cp "$exe" "$tmp/win/korvelin.exe"
ln -s "$(realpath "$linux_bin")" "$tmp/linux/korvelin.exe"

work=$tmp/work
win_c=$WINEPREFIX/drive_c
if [[ -f samples/hello.exe ]]; then
    cp samples/hello.exe "$work/hello.exe"
else
    echo "wine checks: samples/hello.exe is missing; using a generated executable"
    tests/windows/make_psx_exe.sh "$work/hello.exe"
fi
# Raw data with every kind of word in it: the start of the Windows program's own machine code.
head -c 262144 "$exe" >"$work/raw.bin"
# The same executable where a Windows path (C:\games\...) and the Linux run (games/...) find it.
mkdir -p "$win_c/games"
cp "$work/hello.exe" "$work/games/code.bin"
cp "$work/hello.exe" "$win_c/games/code.bin"
# A name beyond the ANSI code page, which the C runtime's argv cannot hold.
cp "$work/hello.exe" "$work/Ж ψ.bin"

# name | status | listing | arguments | Windows output must match (stream:extended regex) | linux
# "listing" is the file the run writes, or -. "linux" is "-" where the Linux run is not
# comparable. In arguments, %G% is games/ for Linux and C:\games\ for Windows, %F% games/ and
# C:/games/, and %S% a blank inside an argument. %TODAY% is the local date; the listings' dates
# are otherwise left out of the comparison.
DATE='[0-9]{2}\.[0-9]{2}\.[0-9]{4}'
cases=(
    "plain|0|out.txt|hello.exe out.txt||"
    "no labels|0|out.txt|-n hello.exe out.txt||"
    "psig|0|out.txt|--psig hello.exe out.txt|listing:^;%TODAY% hello\.exe$|"
    "psig, options after the paths|0|out.txt|hello.exe out.txt -n --psig||"
    "RAM range and size|0|out.txt|-rs 0x80010010 0x40 hello.exe out.txt||"
    "raw data, shortened option|0|out.txt|--start=0x80010000 raw.bin out.txt||"
    "raw data, negative start|0|out.txt|--starting-address=-0x10 -f 0 0x100 raw.bin out.txt||"
    "raw data, psig file_index|0|out.txt|-s 0x80010000 --psig -fs 4 0x1000 raw.bin out.txt||"
    "psig, input C:\\games\\code.bin|0|out.txt|--psig %G%code.bin out.txt|listing:^;%TODAY% code\.bin$|"
    "psig, C:/games/code.bin in, C:\\games\\code.lst out|0|%G%code.lst|--psig %F%code.bin %G%code.lst|listing:^;%TODAY% code\.bin$|"
    "file names beyond ASCII|0|Ж ψ.txt|--psig Ж%S%ψ.bin Ж%S%ψ.txt|listing:^;%TODAY% Ж ψ\.bin$|"
    "missing input beyond ASCII|1|-|Ж.bin out.txt|stdout:^File Error: \[Errno 2\] No such file or directory: 'Ж\.bin'$|"
    "missing input|1|-|missing.bin out.txt|stdout:^File Error: \[Errno 2\] No such file or directory: 'missing\.bin'$|"
    "missing input, drive path|1|-|C:\\nowhere\\missing.bin out.txt|stdout:^File Error: \[Errno 2\] No such file or directory: 'C:\\\\nowhere\\\\missing\.bin'$|"
    "input is a folder|1|-|adir out.txt|stdout:^File Error: \[Errno [0-9]+\] .*: 'adir'$|-"
    "output folder missing|1|-|hello.exe nodir/out.txt|stderr:; OUTPUT is left unchanged$|"
    "output is an executable|1|-|raw.bin games/code.bin|stderr:is a PS-X EXE executable and would be overwritten|"
    "bad number text|1|-|-s 0x hello.exe out.txt||"
    "usage: OUTPUT missing|2|-|hello.exe|stderr:^korvelin\.exe: error: |"
    "usage: two range options|2|-|-f 0 4 -r 0 4 hello.exe out.txt||"
    "usage: unknown option|2|-|--bogus hello.exe out.txt||"
    "usage: range option with one value|2|-|hello.exe out.txt -f 0||"
    "help|0|-|-h||"
    "version|0|-|-v|stdout:^korvelin\.exe 0\.7\.1$|"
    "no arguments: no window in this build|1|-||stderr:cannot open the window.*korvelin-gui\.dll|-"
)

# Where a path argument of the Windows run lies on this host.
win_file() {
    local p=$1
    if [[ $p =~ ^[Cc]:[\\/](.*)$ ]]; then
        p=${BASH_REMATCH[1]}
        echo "$win_c/${p//\\//}"
    else
        echo "$work/$p"
    fi
}

# Checksums of every file the runs may touch, to show that a failed run wrote nothing.
snapshot() { find "$work" "$win_c/games" -type f -exec cksum {} + | sort; }
crlf_to_lf() { sed 's/\r$//' "$1"; }
mask_date() { sed -E "1s/^;$DATE /;DD.MM.YYYY /"; }

passed=0
failed=0
n=0
win_exe=$tmp/win/korvelin.exe

# Runs one row of the table with $win_exe and records whether it passed.
run_case() {
    local name status listing argtext pattern linux
    IFS='|' read -r name status listing argtext pattern linux <<<"$1"
    n=$((n + 1))
    local dir args largs wargs lout wout problems before lstatus wstatus wfile stream regex a p
    dir=$tmp/cases/$n
    mkdir -p "$dir"
    read -ra args <<<"$argtext"
    largs=() wargs=()
    for a in "${args[@]}"; do
        a=${a//%S%/ }
        largs+=("${a//%[GF]%/games/}")
        a=${a//%G%/"C:\\games\\"}
        wargs+=("${a//%F%/C:/games/}")
    done
    lout=${listing//%[GF]%/games/}
    wout=${listing//%G%/"C:\\games\\"}
    problems=()

    rm -f "$work/out.txt" "$work/games/code.lst" "$win_c/games/code.lst"
    before=$(snapshot)
    if [[ $linux != - ]]; then
        (cd "$work" && timeout 60 "$tmp/linux/korvelin.exe" "${largs[@]}" \
            </dev/null >"$dir/linux.stdout" 2>"$dir/linux.stderr")
        lstatus=$?
        if [[ $listing != - && -f $work/$lout ]]; then
            # Every "\n" of the Linux listing becomes "\r\n" on Windows, nothing else changes.
            sed 's/$/\r/' "$work/$lout" | mask_date >"$dir/expected.listing"
            rm -f "$work/$lout"
        fi
        [[ $lstatus == "$status" ]] || problems+=("the Linux build ended with status $lstatus, not $status")
    fi

    # Wine takes the local time zone from the system, never from TZ.
    local day_before day_after
    day_before=$(env -u TZ date +%d.%m.%Y)
    (cd "$work" && timeout 60 "$wine" "$win_exe" "${wargs[@]}" \
        </dev/null >"$dir/win.stdout" 2>"$dir/win.stderr")
    wstatus=$?
    day_after=$(env -u TZ date +%d.%m.%Y)
    pattern=${pattern//%TODAY%/"(${day_before//./\\.}|${day_after//./\\.})"}
    crlf_to_lf "$dir/win.stdout" >"$dir/win.stdout.lf"
    crlf_to_lf "$dir/win.stderr" >"$dir/win.stderr.lf"
    ((wstatus == 124)) && problems+=("korvelin.exe did not end within 60 s")
    [[ $wstatus == "$status" ]] || problems+=("korvelin.exe ended with status $wstatus, not $status")

    if [[ $listing != - ]]; then
        wfile=$(win_file "$wout")
        if [[ ! -f $wfile ]]; then
            problems+=("korvelin.exe wrote no listing $wout")
        else
            mask_date <"$wfile" >"$dir/win.listing"
            if [[ $linux != - ]]; then
                if [[ ! -s $dir/expected.listing ]]; then
                    problems+=("the Linux build wrote no listing to compare with")
                elif ! cmp -s "$dir/expected.listing" "$dir/win.listing"; then
                    problems+=("listing differs from the Linux one with CR LF line ends: $(cmp "$dir/expected.listing" "$dir/win.listing" 2>&1 | head -1)
$(diff <(cat -v "$dir/expected.listing") <(cat -v "$dir/win.listing") | head -8)")
                fi
            fi
            if grep -q $'[^\r]$\|^$' "$wfile"; then
                problems+=("listing has a line that does not end in CR LF")
            fi
            crlf_to_lf "$wfile" >"$dir/win.listing.lf"
        fi
    elif [[ $status != 0 ]]; then
        [[ $(snapshot) == "$before" ]] || problems+=("a failed run created or changed a file")
    fi

    if [[ $linux != - ]]; then
        for stream in stdout stderr; do
            if ! cmp -s "$dir/linux.$stream" "$dir/win.$stream.lf"; then
                problems+=("$stream differs from the Linux build's (- Linux, + Windows):
$(diff -u "$dir/linux.$stream" "$dir/win.$stream.lf" | tail -n +3 | head -12)")
            fi
        done
    fi

    if [[ -n $pattern ]]; then
        stream=${pattern%%:*}
        regex=${pattern#*:}
        # The first line of the listing; any line of stdout or stderr.
        if [[ $stream == listing ]]; then
            head -1 "$dir/win.listing.lf" >"$dir/match" 2>/dev/null
        else
            cp "$dir/win.$stream.lf" "$dir/match"
        fi
        grep -Eq -- "$regex" "$dir/match" ||
            problems+=("$stream should have a line matching /$regex/ but reads: $(head -3 "$dir/match")")
    fi

    if ((${#problems[@]} == 0)); then
        passed=$((passed + 1))
        echo "ok   $name"
    else
        failed=$((failed + 1))
        echo "FAIL $name: korvelin.exe ${wargs[*]}"
        for p in "${problems[@]}"; do echo "     $p"; done
    fi
}

for row in "${cases[@]}"; do run_case "$row"; done

# An earlier listing is replaced whole by a replacing move, and no new file is left beside it.
n=$((n + 1))
printf 'an earlier listing\r\n' >"$work/old.txt"
(cd "$work" && timeout 60 "$wine" "$win_exe" hello.exe old.txt </dev/null >/dev/null 2>&1)
wstatus=$?
(cd "$work" && "$tmp/linux/korvelin.exe" hello.exe linux-old.txt </dev/null >/dev/null 2>&1)
left=$(find "$work" -name '.korvelin-*')
if [[ $wstatus == 0 ]] && cmp -s <(sed 's/$/\r/' "$work/linux-old.txt") "$work/old.txt" &&
    [[ -z $left ]]; then
    passed=$((passed + 1))
    echo "ok   an existing listing is replaced"
else
    failed=$((failed + 1))
    echo "FAIL an existing listing is replaced: korvelin.exe hello.exe old.txt: status $wstatus," \
        "$(cmp <(sed 's/$/\r/' "$work/linux-old.txt") "$work/old.txt" 2>&1 | head -1)${left:+, left $left}"
fi
rm -f "$work/old.txt" "$work/linux-old.txt"

# The window module's Windows loading road: a stand-in korvelin-gui.dll, beside korvelin.exe and
# in the installed layout (bin/ and lib/korvelin/), is loaded with LoadLibraryW and its entry
# point runs with the program's arguments.
mingw_cxx=$(command -v x86_64-w64-mingw32-g++-posix || command -v x86_64-w64-mingw32-g++) ||
    die "x86_64-w64-mingw32-g++ is not installed (apt-get install g++-mingw-w64-x86-64)"
"$mingw_cxx" -std=c++20 -O1 -Wall -Wextra -shared -static-libgcc -o "$tmp/korvelin-gui.dll" \
    tests/windows/stub_window.cpp || die "cannot build the stand-in window module"
mkdir -p "$tmp/beside" "$tmp/installed/bin" "$tmp/installed/lib/korvelin"
cp "$exe" "$tmp/beside/korvelin.exe"
cp "$tmp/korvelin-gui.dll" "$tmp/beside/"
cp "$exe" "$tmp/installed/bin/korvelin.exe"
cp "$tmp/korvelin-gui.dll" "$tmp/installed/lib/korvelin/"
for win_exe in "$tmp/beside/korvelin.exe" "$tmp/installed/bin/korvelin.exe"; do
    layout=${win_exe#"$tmp/"}
    run_case "no arguments: window module loaded from ${layout%/korvelin.exe}|7|-||stdout:^stand-in window module: 1 argument, korvelin\.exe$|-"
done

echo "wine checks: $passed of $n cases as expected ($failed failing);" \
    "wineboot ${t_boot} s, all $(since "$t_start") s"
((failed == 0)) || die "korvelin.exe under Wine does not behave as the Linux build"
