#!/usr/bin/env bash
# Makes the accuracy programs of the analysis (bench/accuracy.py): real C code cross-compiled
# for the R3000 at -O2 and -O0, linked with relocations kept (truth/truth.ld), and the stripped
# image wrapped as a PS-X EXE. The ELF is kept: its symbols, sections and relocations are the
# ground truth.
#
#   zlib    zlib as GNU binutils 2.40 ships it (Debian's binutils-source), -G0 as the bench input
#   newlib  newlib 3.3.0's C library (Debian's newlib-source): string, stdlib, ctype, stdio,
#           with small data (-G8) reached through gp, the header's gp0 set to _gp
#
# Writes $KORVELIN_BENCH_OUT/truth/NAME-O2.{elf,exe,map} and NAME-O0.{elf,exe,map} (default bench/out). Files that do not
# compile without configure are skipped. Nothing is rebuilt when the outputs exist for this
# version of the script.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

CROSS=mipsel-linux-gnu
T_ADDR=$((0x80010000))
# Strings go to .rodata.str sections at -O0 too (-fmerge-constants), where the link map shows
# them.
BASE_FLAGS=(-march=r3000 -mfp32 -msoft-float -mno-abicalls -fno-pic -fno-common -fmerge-constants -w)
ensure_packages gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu binutils-source newlib-source \
    python3-pyelftools xz-utils

TRUTH=$OUT_DIR/truth
mkdir -p "$TRUTH"
stamp=$(sha256sum "${BASH_SOURCE[0]}" "$BENCH_DIR/truth/truth.ld" | cut -c1-16 | tr '\n' ' ')
if [ -f "$TRUTH/stamp" ] && [ "$(cat "$TRUTH/stamp")" = "$stamp" ]; then
    log "accuracy programs are up to date in $TRUTH"
    exit 0
fi
work=$TRUTH/build
rm -rf "$work"
mkdir -p "$work"

log "unpacking the sources"
binutils=$(ls /usr/src/binutils/binutils-*.tar.* | sort | tail -n 1)
tar -xf "$binutils" -C "$work" --wildcards '*/zlib/*'
newlib=$(ls /usr/src/newlib/newlib-*.tar.* | sort | tail -n 1)
tar -xf "$newlib" -C "$work" --wildcards '*/newlib/libc/*' '*/newlib/newlib.hin'
zsrc=$(ls -d "$work"/binutils-*/zlib)
nsrc=$(ls -d "$work"/newlib-*/newlib)
# newlib's configure output: its header with nothing optional enabled.
mkdir -p "$work/gen"
sed -e 's/^#undef .*//' "$nsrc/newlib.hin" >"$work/gen/newlib.h"
gcc_include=$("$CROSS-gcc" -print-file-name=include)
# glibc's headers (zlib's includes) ask for the soft-float stubs list, which the cross libc does
# not ship.
mkdir -p "$work/gen/gnu"
for h in /usr/$CROSS/include/gnu/*-o32_hard.h; do
    b=$(basename "$h")
    cp "$h" "$work/gen/gnu/${b/_hard/_soft}"
done

# compile_one FILE: its object in $OBJ_DIR (from the file's folder and name), named on
# standard output when it compiles.
compile_one() {
    local obj
    obj=$OBJ_DIR/$(basename "$(dirname "$1")")_$(basename "${1%.c}").o
    read -ra flags <<<"$COMPILE_FLAGS"
    if timeout 120 "$CROSS-gcc" "${flags[@]}" -c "$1" -o "$obj" 2>/dev/null; then echo "$obj"; fi
}
export -f compile_one
export CROSS

# compile NAME OLEVEL FLAGS... -- FILES...: objects into $work/NAME-OLEVEL/, listed in order.
compile() {
    local name=$1 olevel=$2 flags=()
    shift 2
    while [ "$1" != -- ]; do flags+=("$1"); shift; done
    shift
    mkdir -p "$work/$name-$olevel"
    printf '%s\n' "$@" | OBJ_DIR=$work/$name-$olevel \
        COMPILE_FLAGS="${BASE_FLAGS[*]} -$olevel ${flags[*]}" \
        xargs -P 4 -I{} bash -c 'compile_one "$1"' _ {} | sort
}

# link NAME OLEVEL OBJECT-LIST: the ELF with relocations and the PS-X EXE.
link() {
    local name=$1 olevel=$2 list=$3 dir=$work/$1-$2 elf=$TRUTH/$1-$2.elf exe=$TRUTH/$1-$2.exe
    "$CROSS-ld" -EL -r -z muldefs -o "$dir/combined.o" $(cat "$list")
    # Every library function the code calls becomes a two-word stub function of its own.
    {
        printf '\t.set noreorder\n\t.section .text.stubs,"ax",@progbits\n'
        "$CROSS-nm" -u "$dir/combined.o" | awk '$NF != "_gp" { print $NF }' | sort -u |
            while read -r sym; do
                printf '\t.globl %s\n\t.type %s, @function\n%s:\n\tjr $ra\n\tnop\n\t.size %s, 8\n' \
                    "$sym" "$sym" "$sym" "$sym"
            done
    } >"$dir/stubs.s"
    "$CROSS-gcc" "${BASE_FLAGS[@]}" -c "$dir/stubs.s" -o "$dir/stubs.o"
    "$CROSS-ld" -EL -T "$BENCH_DIR/truth/truth.ld" --emit-relocs -z muldefs \
        --unresolved-symbols=ignore-all -noinhibit-exec -Map "$TRUTH/$1-$2.map" -o "$elf" \
        "$dir/stubs.o" \
        "$dir/combined.o" 2>"$dir/link.log" || true
    [ -s "$elf" ] || die "link of $name $olevel failed, see $dir/link.log"
    /usr/bin/python3 "$BENCH_DIR/truth/elf_to_exe.py" "$elf" "$exe"
    log "  $name $olevel: $(wc -l <"$list") objects, $(stat -c %s "$exe") bytes of EXE"
}

for olevel in O2 O0; do
    log "zlib -$olevel"
    compile zlib "$olevel" -G0 -I"$work/gen" -I"$zsrc" -- $(ls "$zsrc"/*.c | grep -v -E 'example|minigzip') \
        >"$work/zlib$olevel.txt"
    link zlib "$olevel" "$work/zlib$olevel.txt"
    log "newlib -$olevel"
    compile newlib "$olevel" -G8 -nostdinc -isystem "$gcc_include" -I"$work/gen" \
        -I"$nsrc/libc/include" -D__mips__ -D_REENT_SMALL_NOT -- \
        $(ls "$nsrc"/libc/{string,stdlib,ctype,stdio}/*.c | sort) >"$work/newlib$olevel.txt"
    link newlib "$olevel" "$work/newlib$olevel.txt"
done
find "$work" -mindepth 1 -maxdepth 1 ! -name '*.txt' -exec rm -rf {} +
echo "$stamp" >"$TRUTH/stamp"
log "accuracy programs ready in $TRUTH"
