#!/usr/bin/env bash
# CI step: the assembler listing round trip (scripts/asm-roundtrip.sh) on samples/hello.exe
# (whole, without labels, and a part of its code), on the edge words of the decoder's tables
# (korvelin_asm_words edges) at addresses that put jumps on both sides of a 256 MiB region
# edge, past 2^32 and off a word boundary, on a million seeded random words (also with the PS1
# names and kernel call comments), and on the benchmark's compiled code (bench/make_input.sh
# cross-compiles it when it is not there yet: about 2.5 minutes of one core, cached in the
# build folder). The same with --analyze (data lines), and on the accuracy programs of the
# analysis (bench/make_truth.sh, about a minute of four cores, cached beside the benchmark's
# inputs). Every listing must assemble back byte for byte.
#
#   KORVELIN_EXE         the program (default: korvelin in KORVELIN_BUILD, else build/)
#   KORVELIN_BENCH_OUT   where the benchmark inputs are (default: bench/out when it holds them,
#                        else bench-inputs in the build folder, made here)
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/../.."
build=${KORVELIN_BUILD:-build}
export KORVELIN=${KORVELIN_EXE:-$build/korvelin}
words=$build/tests/asm/korvelin_asm_words
for program in "$KORVELIN" "$words"; do
    if [ ! -x "$program" ]; then
        echo "35-asm-roundtrip: no program at $program; build it first" >&2
        exit 1
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/korvelin-asm-ci-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$words" edges "$work/edges.bin"
"$words" random 1 1000000 "$work/random.bin"

failed=0
roundtrip() {
    bash scripts/asm-roundtrip.sh "$@" || failed=1
}
roundtrip samples/hello.exe
roundtrip samples/hello.exe -n
roundtrip samples/hello.exe -r 0x80010010 0x80010080
printf '%s\n' 'main = 0x80010000; // type:func' '80010060 print' '8001006C divide' \
    '80010084 gMessage' '8001FFF0 outside' >"$work/hello.map"
roundtrip samples/hello.exe --map "$work/hello.map"
roundtrip "$work/edges.bin" -s 0x80010000
roundtrip "$work/edges.bin" -s 0x8FFFC000
roundtrip "$work/edges.bin" -s 0xFFFFC000
roundtrip "$work/edges.bin" -s 0x80010002
roundtrip "$work/edges.bin" -n
roundtrip "$work/random.bin" -s 0x80010000
roundtrip "$work/random.bin" -s 0x80010000 --cop-names --bios-calls
roundtrip samples/hello.exe --analyze
roundtrip samples/hello.exe -n --analyze --map "$work/hello.map"
roundtrip "$work/edges.bin" -s 0x80010000 --analyze
roundtrip "$work/edges.bin" -s 0x80010002 --analyze
roundtrip "$work/random.bin" -s 0x80010000 --analyze --data-refs --bios-calls
bench_out=${KORVELIN_BENCH_OUT:-bench/out}
if [ ! -f "$bench_out/game.exe" ]; then
    [ -n "${KORVELIN_BENCH_OUT:-}" ] || bench_out=$build/bench-inputs
    KORVELIN_BENCH_OUT=$bench_out bash bench/make_input.sh >"$work/make_input.log" 2>&1 || {
        cat "$work/make_input.log" >&2
        echo "35-asm-roundtrip: the benchmark's compiled code could not be made" >&2
        exit 1
    }
fi
roundtrip "$bench_out/game.exe"
roundtrip "$bench_out/game.exe" --analyze
KORVELIN_BENCH_OUT=$bench_out bash bench/make_truth.sh >"$work/make_truth.log" 2>&1 || {
    cat "$work/make_truth.log" >&2
    echo "35-asm-roundtrip: the accuracy programs could not be made" >&2
    exit 1
}
for exe in "$bench_out"/truth/*.exe; do roundtrip "$exe" --analyze; done
exit "$failed"
