#!/usr/bin/env bash
# The accuracy and speed of library signatures (--lib-make, --lib-sigs), against the linker's
# truth.
#
# Accuracy: two unrelated libraries from Debian's binutils-source, zlib and libiberty, are
# cross-compiled at -O2 (and at -Os, for the other-level case) into archives; korvelin makes
# signatures of them; a program of other code (binutils' own programs and libctf, with a stub
# for each C library function they call) is linked against the -O2 archives at 0x80010000,
# every library function kept; its .text goes into a PS-X EXE. The names korvelin finds
# (--emit-map) are compared with the linked ELF's function symbols, and the link map (ld -Map)
# tells which code came from the libraries.
#
# Speed: 10,000 signatures (the libraries' and those of the objects the benchmark input is made
# of) against bench/out/game.exe, timed against the same listing without them.
#
# Usage: bash bench/signatures.sh [KORVELIN]   (default: build/korvelin)
# Writes bench/out/signatures/ (results.md, the archives, the program, the signature files).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

KORVELIN=$(realpath "${1:-$ROOT_DIR/build/korvelin}")
[ -x "$KORVELIN" ] || die "no korvelin at $KORVELIN"
CROSS=mipsel-linux-gnu
BASE_FLAGS=(-march=r3000 -mfp32 -msoft-float -mno-abicalls -fno-pic -G0)
JOBS=$(($(jobs_count) < 4 ? $(jobs_count) : 4))
RUNS=${KORVELIN_BENCH_RUNS:-21}
ensure_packages gcc-mipsel-linux-gnu libc6-dev-mipsel-cross binutils-mipsel-linux-gnu \
    binutils-source xz-utils python3

work=$OUT_DIR/signatures
rm -rf "$work"
mkdir -p "$work/gen/gnu"
tarball=$(ls /usr/src/binutils/binutils-*.tar.* 2>/dev/null | sort | tail -n 1)
[ -n "$tarball" ] || die "no binutils tarball under /usr/src/binutils"
log "unpacking $(basename "$tarball")"
tar -xf "$tarball" -C "$work" --wildcards '*/zlib/*' '*/libiberty/*' '*/include/*' \
    '*/binutils/*' '*/libctf/*' '*/opcodes/*' '*/bfd/*'
src=$(ls -d "$work"/binutils-*/ | head -n 1)
src=${src%/}

# The sources are not configured: the config.h of make_input.sh stands in for configure's
# output, with bfd.h made from its template.
sed -n "/^cat >\"\$work\/gen\/config.h\" <<'EOF'$/,/^EOF$/p" "$BENCH_DIR/make_input.sh" |
    sed '1d;$d' >"$work/gen/config.h"
sed -e 's/@supports_plugins@/0/; s/@wordsize@/32/; s/@bfd_default_target_size@/32/' \
    -e 's/@bfd_file_ptr@/int64_t/; s/@bfd_ufile_ptr@/uint64_t/' \
    "$src/bfd/bfd-in2.h" >"$work/gen/bfd.h"
printf '%s\n' '#define BFD_VERSION 240000000' '#define BFD_VERSION_DATE 20230114' \
    '#define BFD_VERSION_STRING "2.40"' '#define REPORT_BUGS_TO ""' >"$work/gen/bfdver.h"
for h in /usr/$CROSS/include/gnu/*-o32_hard.h; do
    b=$(basename "$h")
    cp "$h" "$work/gen/gnu/${b/_hard/_soft}"
done

# compile DIR LEVEL OUT: every C file of DIR at -LEVEL into OUT/ (files that do not compile
# are left out); prints the objects made.
compile() {
    local dir=$1 level=$2 out=$3
    mkdir -p "$out"
    ls "$src/$dir"/*.c | sort | xargs -P "$JOBS" -I{} sh -c '
        o="$0/$(basename "$1" .c).o"
        timeout 120 '"$CROSS"'-gcc '"${BASE_FLAGS[*]}"' -'"$level"' -w -DHAVE_CONFIG_H \
            -I'"$work/gen"' -I"$(dirname "$1")" -I'"$src/include"' -I'"$src/bfd"' \
            -I'"$src/zlib"' -c "$1" -o "$o" 2>/dev/null && echo "$o" || rm -f "$o"' "$out" {} |
        sort
}

archive() { # archive NAME LEVEL DIR: lib NAME.a of DIR's objects at LEVEL
    local name=$1 level=$2 dir=$3
    compile "$dir" "$level" "$work/obj-$name-$level" >"$work/$name-$level.list"
    rm -f "$work/$name-$level.a"
    xargs "$CROSS-ar" rcs "$work/$name-$level.a" <"$work/$name-$level.list"
    log "  $name at -$level: $(wc -l <"$work/$name-$level.list") objects"
}

log "compiling the libraries"
for level in O2 Os; do
    archive libz "$level" zlib
    archive libiberty "$level" libiberty
done
for level in O2 Os; do
    for lib in libz libiberty; do
        "$KORVELIN" --lib-make "$work/$lib-$level.a" "$work/$lib-$level.sig" >/dev/null
    done
done

log "compiling the program's own code"
{ compile binutils O2 "$work/obj-prog"; compile libctf O2 "$work/obj-prog"; } >"$work/prog.list"
"$CROSS-ld" -EL -r -z muldefs -o "$work/prog.o" $(cat "$work/prog.list")
# Every library function is kept: a table of their addresses, so that all members are linked.
{
    printf '\t.data\nlibrary_table:\n'
    for lib in libz libiberty; do
        "$CROSS-nm" --defined-only "$work/$lib-O2.a" | awk '$2 == "T" { print "\t.word " $3 }'
    done | sort -u
} >"$work/keep.s"
"$CROSS-gcc" "${BASE_FLAGS[@]}" -c "$work/keep.s" -o "$work/keep.o"
# A stub for each function neither the program nor the libraries define (the C library's).
"$CROSS-ld" -EL -r -z muldefs -o "$work/all.o" "$work/prog.o" "$work/keep.o" \
    --whole-archive "$work/libz-O2.a" "$work/libiberty-O2.a" --no-whole-archive 2>/dev/null
{
    printf '\t.set noreorder\n\t.section .text.stubs,"ax",@progbits\n'
    "$CROSS-nm" -u "$work/all.o" | awk '{ print $NF }' | sort -u | while read -r sym; do
        printf '\t.globl %s\n\t.type %s, @function\n%s:\n\tjr $ra\n\tnop\n' "$sym" "$sym" "$sym"
    done
} >"$work/stubs.s"
"$CROSS-gcc" "${BASE_FLAGS[@]}" -c "$work/stubs.s" -o "$work/stubs.o"
"$CROSS-ld" -EL -T "$BENCH_DIR/code.ld" -z muldefs --unresolved-symbols=ignore-all \
    -noinhibit-exec -Map "$work/program.map" -o "$work/program.elf" "$work/stubs.o" \
    "$work/prog.o" "$work/keep.o" "$work/libz-O2.a" "$work/libiberty-O2.a" 2>"$work/link.log" || true
[ -s "$work/program.elf" ] || die "link failed, see $work/link.log"
"$CROSS-objcopy" -O binary -j .text "$work/program.elf" "$work/program.bin"
"$CROSS-readelf" -sW "$work/program.elf" >"$work/program.syms"

python3 - "$work" <<'EOF'
import struct, sys
work = sys.argv[1]
code = open(f"{work}/program.bin", "rb").read()
code += b"\0" * (-len(code) % 2048)
header = b"PS-X EXE" + struct.pack("<8I", 0, 0, 0x80010000, 0, 0x80010000, len(code), 0, 0)
header += struct.pack("<4I", 0, 0, 0x801FFFF0, 0) + b"\0" * 20
header += b"Korvelin signature benchmark: zlib and libiberty linked at 0x80010000"
open(f"{work}/program.exe", "wb").write(header.ljust(2048, b"\0") + code)
EOF

log "matching"
for level in O2 Os; do
    "$KORVELIN" --lib-sigs "$work/libz-$level.sig" --lib-sigs "$work/libiberty-$level.sig" \
        --lib-report "$work/report-$level.txt" --emit-map "$work/found-$level.map" \
        "$work/program.exe" "$work/listing-$level.txt" >/dev/null
done

python3 "$BENCH_DIR/signature_accuracy.py" "$work" | tee "$work/results.md"

# Speed: 10,000 signatures, from the libraries and from objects of the code game.exe is made
# of (binutils, libctf, opcodes, bfd), so that many of them match there.
log "speed: 10,000 signatures against game.exe"
[ -s "$OUT_DIR/game.exe" ] || bash "$BENCH_DIR/make_input.sh"
archive opcodes O2 opcodes
archive bfd O2 bfd
archive opcodes Os opcodes
"$CROSS-ar" rcs "$work/prog-O2.a" $(cat "$work/prog.list")
for lib in opcodes-O2 bfd-O2 prog-O2 opcodes-Os; do
    "$KORVELIN" --lib-make "$work/$lib.a" "$work/$lib.sig" >/dev/null
done
python3 - "$work" <<'EOF'
import sys
work = sys.argv[1]
# The first 10,000 functions of these files, as one signature file.
out, n = ["korvelin-signatures 1\n"], 0
for name in ("libz-O2", "libiberty-O2", "opcodes-O2", "bfd-O2", "prog-O2", "libz-Os",
             "libiberty-Os", "opcodes-Os"):
    block = []
    for line in open(f"{work}/{name}.sig"):
        if line.startswith(("library", "object")):
            out.append(line)
        elif line.startswith("function") or block:
            block.append(line)
            if line.strip() == "end":
                if n < 10000:
                    out += block
                    n += 1
                block = []
if n < 10000:
    sys.exit(f"only {n} signatures")
open(f"{work}/10k.sig", "w").writelines(out)
EOF
median_ms() { # median wall time of RUNS runs of the command, in ms
    local times=() i s e
    for ((i = 0; i < RUNS; i++)); do
        s=$(date +%s%N)
        "$@" >/dev/null
        e=$(date +%s%N)
        times+=($(((e - s) / 1000)))
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { printf "%.1f", a[int((NR + 1) / 2)] / 1000 }'
}
# Half of the signatures too, for memory against their number.
python3 - "$work" <<'EOF'
import sys
work = sys.argv[1]
out, n, block = [], 0, []
for line in open(f"{work}/10k.sig"):
    if line.startswith("function") or block:
        block.append(line)
        if line.strip() == "end":
            if n < 5000:
                out += block
            n += 1
            block = []
    elif n < 5000:
        out.append(line)
open(f"{work}/5k.sig", "w").writelines(out)
EOF
peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
{
    echo
    echo "| speed (median of $RUNS runs) | ms | peak memory (KiB) |"
    echo "|---|---|---|"
    for form in "" "-n"; do
        plain=$(median_ms "$KORVELIN" $form "$OUT_DIR/game.exe" "$work/speed-plain.txt")
        sigs=$(median_ms "$KORVELIN" $form --lib-sigs "$work/10k.sig" "$OUT_DIR/game.exe" "$work/speed-sigs.txt")
        echo "| \`korvelin $form game.exe out.txt\` | $plain | $(peak_kib "$KORVELIN" $form "$OUT_DIR/game.exe" "$work/speed-plain.txt") |"
        echo "| \`korvelin $form --lib-sigs 10k.sig game.exe out.txt\` (10,000 signatures) | $sigs | $(peak_kib "$KORVELIN" $form --lib-sigs "$work/10k.sig" "$OUT_DIR/game.exe" "$work/speed-sigs.txt") |"
        awk -v p="$plain" -v s="$sigs" 'BEGIN { printf "| ratio (target at most 2) | %.2f | |\n", s / p }'
    done
    half=$(median_ms "$KORVELIN" --lib-sigs "$work/5k.sig" "$OUT_DIR/game.exe" "$work/speed-sigs.txt")
    echo "| \`korvelin --lib-sigs 5k.sig game.exe out.txt\` (5,000 signatures) | $half | $(peak_kib "$KORVELIN" --lib-sigs "$work/5k.sig" "$OUT_DIR/game.exe" "$work/speed-sigs.txt") |"
    echo "| signature files: 10k.sig $(stat -c %s "$work/10k.sig") bytes, 5k.sig $(stat -c %s "$work/5k.sig") bytes | | |"
} | tee -a "$work/results.md"
log "results in $work/results.md"
