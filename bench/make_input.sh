#!/usr/bin/env bash
# Makes the benchmark inputs from real compiled R3000 code: GNU binutils' C sources (Debian's
# binutils-source) cross-compiled for a MIPS I target, linked with .text at 0x80010000, cut to
# about 1.9 MiB and wrapped as a PS-X EXE; plus a 64 MiB raw file made by repeating the code.
#
# Writes into $KORVELIN_BENCH_OUT (default bench/out):
#   code.bin  the raw code (1992704 bytes = 973 * 2048), first word at 0x80010000
#   game.exe  code.bin behind a 2048-byte PS-X EXE header (t_addr 0x80010000)
#   big.bin   64 MiB of raw code (code.bin repeated)
#   input.txt how the code was made
# Nothing is rebuilt when the inputs exist and were made by this version of the script.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

CODE_SIZE=1992704
BIG_SIZE=$((64 << 20))
T_ADDR=$((0x80010000))
STACK_ADDR=$((0x801FFFF0))
CFLAGS=(-march=r3000 -mfp32 -msoft-float -mno-abicalls -fno-pic -O2 -G0)
# Source folders in link order; compiling stops after the folder that brings enough code.
SOURCE_DIRS=(binutils libiberty zlib libctf opcodes bfd)
CROSS=mipsel-linux-gnu

ensure_packages gcc-mipsel-linux-gnu libc6-dev-mipsel-cross binutils-mipsel-linux-gnu binutils-source \
    xz-utils coreutils

mkdir -p "$OUT_DIR"
tarball=$(ls /usr/src/binutils/binutils-*.tar.* 2>/dev/null | sort | tail -n 1)
[ -n "$tarball" ] || die "no binutils tarball under /usr/src/binutils"
stamp="$(basename "$tarball") $(sha256sum "${BASH_SOURCE[0]}" "$BENCH_DIR/code.ld" | cut -c1-16 | tr '\n' ' ')"
if [ -f "$OUT_DIR/input.stamp" ] && [ "$(cat "$OUT_DIR/input.stamp")" = "$stamp" ] &&
    [ -s "$OUT_DIR/game.exe" ] && [ -s "$OUT_DIR/code.bin" ] && [ -s "$OUT_DIR/big.bin" ]; then
    log "inputs are up to date in $OUT_DIR"
    exit 0
fi

work=$OUT_DIR/input-build
rm -rf "$work"
mkdir -p "$work/gen/gnu" "$work/obj"
log "unpacking $(basename "$tarball")"
tar -xf "$tarball" -C "$work"
src=$(ls -d "$work"/binutils-*/ | head -n 1)
src=${src%/}

# The sources are not configured: a small config.h and bfd.h stand in for configure's output.
# Files that still do not compile are skipped.
cat >"$work/gen/config.h" <<'EOF'
#define HAVE_STDLIB_H 1
#define HAVE_STRING_H 1
#define HAVE_STRINGS_H 1
#define HAVE_UNISTD_H 1
#define HAVE_FCNTL_H 1
#define HAVE_SYS_STAT_H 1
#define HAVE_SYS_TYPES_H 1
#define HAVE_INTTYPES_H 1
#define HAVE_STDINT_H 1
#define HAVE_LIMITS_H 1
#define HAVE_TIME_H 1
#define HAVE_SYS_TIME_H 1
#define HAVE_ERRNO_H 1
#define HAVE_LOCALE_H 1
#define HAVE_DECL_BASENAME 1
#define HAVE_DECL_STPCPY 1
#define HAVE_DECL_ASPRINTF 1
#define HAVE_DECL_VASPRINTF 1
#define HAVE_DECL_STRNLEN 1
#define HAVE_DECL_STRSTR 1
#define HAVE_DECL_GETOPT 1
#define HAVE_DECL_FFS 1
#define HAVE_DECL_FREE 1
#define HAVE_DECL_MALLOC 1
#define HAVE_DECL_REALLOC 1
#define HAVE_DECL_SNPRINTF 1
#define HAVE_DECL_VSNPRINTF 1
#define HAVE_DECL_STRVERSCMP 1
#define HAVE_DECL_ENVIRON 1
#define HAVE_DECL_GETENV 1
#define HAVE_STRERROR 1
#define HAVE_FSEEKO 1
#define HAVE_MKSTEMP 1
#define HAVE_LONG_LONG 1
#define SIZEOF_INT 4
#define SIZEOF_LONG 4
#define SIZEOF_LONG_LONG 8
#define SIZEOF_VOID_P 4
#define SIZEOF_OFF_T 8
#define STDC_HEADERS 1
#define PACKAGE "binutils"
#define PACKAGE_VERSION "2.40"
#define VERSION "2.40"
#define DEFAULT_VECTOR mips_elf32_trad_le_vec
#define TARGET "mipsel-unknown-elf"
#define TARGET_CPU "mips"
#define TARGET_OS "elf"
#define TARGET_ALIAS "mipsel-elf"
#define TARGET_CANONICAL "mipsel-unknown-elf"
#define HOST_CANONICAL "mipsel-unknown-elf"
#define CPU_DEFAULT 0
#define ENABLE_CHECKING 0
#define _GNU_SOURCE 1
#define LOCALEDIR "/usr/share/locale"
#define BINDIR "/usr/bin"
#define DEBUGDIR "/usr/lib/debug"
#define TOOLBINDIR "/usr/bin"
#define SCRIPTDIR "/usr/lib/ldscripts"
#define DEFAULT_EMULATION "elf32ltsmip"
#define EMULATION_LIST "elf32ltsmip"
#define TARGET_SYSTEM_ROOT ""
#define TARGET_SYSTEM_ROOT_RELOCATABLE 0
EOF
sed -e 's/@supports_plugins@/0/; s/@wordsize@/32/; s/@bfd_default_target_size@/32/' \
    -e 's/@bfd_file_ptr@/int64_t/; s/@bfd_ufile_ptr@/uint64_t/' \
    "$src/bfd/bfd-in2.h" >"$work/gen/bfd.h"
printf '%s\n' '#define BFD_VERSION 240000000' '#define BFD_VERSION_DATE 20230114' \
    '#define BFD_VERSION_STRING "2.40"' '#define REPORT_BUGS_TO ""' >"$work/gen/bfdver.h"
# glibc's headers ask for the soft-float stubs list, which the cross libc does not ship.
for h in /usr/$CROSS/include/gnu/*-o32_hard.h; do
    b=$(basename "$h")
    cp "$h" "$work/gen/gnu/${b/_hard/_soft}"
done

compile_one() {
    local file=$1 obj
    obj=$WORK_OBJ/$(printf '%s' "${file#"$SRC"/}" | tr '/' '_')
    obj=${obj%.c}.o
    if timeout 120 "$CROSS-gcc" "${CFLAGS_ARR[@]}" -w -DHAVE_CONFIG_H -I"$WORK_GEN" \
        -I"$(dirname "$file")" -I"$SRC/include" -I"$SRC/bfd" -I"$SRC/zlib" \
        -c "$file" -o "$obj" 2>/dev/null; then
        echo "$obj"
    else
        rm -f "$obj"
    fi
}

text_bytes() { # total .text size of the objects listed in file $1
    [ -s "$1" ] || { echo 0; return; }
    xargs "$CROSS-size" -A <"$1" | awk '$1 == ".text" { t += $2 } END { print t + 0 }'
}

export -f compile_one
export SRC=$src WORK_OBJ=$work/obj WORK_GEN=$work/gen CROSS
export CFLAGS_STR="${CFLAGS[*]}"
: >"$work/objects.txt"
for d in "${SOURCE_DIRS[@]}"; do
    log "compiling $d/*.c"
    ls "$src/$d"/*.c | sort |
        xargs -P "$(jobs_count)" -I{} bash -c 'read -ra CFLAGS_ARR <<<"$CFLAGS_STR"; compile_one "$1"' _ {} |
        sort >"$work/objects-$d.txt" || true
    sort "$work/objects-$d.txt" >>"$work/objects.txt"
    total=$(text_bytes "$work/objects.txt")
    log "  $(wc -l <"$work/objects-$d.txt") of $(ls "$src/$d"/*.c | wc -l) files compiled; code so far $total bytes"
    [ "$total" -ge $((CODE_SIZE * 11 / 10)) ] && break
done

# Take objects in order until there is a little more code than the cut keeps, so that most
# call targets lie inside the listing.
: >"$work/selected.txt"
sum=0
while read -r obj; do
    echo "$obj" >>"$work/selected.txt"
    sum=$((sum + $("$CROSS-size" -A "$obj" | awk '$1 == ".text" { print $2 + 0 }')))
    [ "$sum" -ge $((CODE_SIZE * 21 / 20)) ] && break
done <"$work/objects.txt"
[ "$sum" -ge "$CODE_SIZE" ] || die "only $sum bytes of code compiled, need $CODE_SIZE"

log "linking $(wc -l <"$work/selected.txt") objects at 0x80010000"
xargs "$CROSS-ld" -EL -r -z muldefs -o "$work/combined.o" <"$work/selected.txt"
# Every call into the C library gets a small stub function of its own, so that each jal in the
# code goes to a real function address.
{
    printf '\t.set noreorder\n\t.section .text.stubs,"ax",@progbits\n'
    "$CROSS-nm" -u "$work/combined.o" | awk '{ print $NF }' | sort -u | while read -r sym; do
        printf '\t.globl %s\n\t.type %s, @function\n%s:\n\tjr $ra\n\tnop\n' "$sym" "$sym" "$sym"
    done
} >"$work/stubs.s"
"$CROSS-gcc" "${CFLAGS[@]}" -c "$work/stubs.s" -o "$work/stubs.o"
"$CROSS-ld" -EL -T "$BENCH_DIR/code.ld" -z muldefs --unresolved-symbols=ignore-all -noinhibit-exec \
    -o "$work/linked.elf" "$work/stubs.o" "$work/combined.o" 2>"$work/link.log" || true
[ -s "$work/linked.elf" ] || die "link failed, see $work/link.log"
"$CROSS-objcopy" -O binary -j .text "$work/linked.elf" "$work/text.bin"
text_size=$(stat -c %s "$work/text.bin")
[ "$text_size" -ge "$CODE_SIZE" ] || die "linked .text has $text_size bytes, need $CODE_SIZE"
head -c "$CODE_SIZE" "$work/text.bin" >"$OUT_DIR/code.bin"

# PS-X EXE: little-endian fields, the marker text at 76, the code image at 2048.
le32() {
    local v=$(($1 & 0xFFFFFFFF))
    printf "\\x$(printf %02x $((v & 255)))\\x$(printf %02x $((v >> 8 & 255)))"
    printf "\\x$(printf %02x $((v >> 16 & 255)))\\x$(printf %02x $((v >> 24 & 255)))"
}
main_addr=$("$CROSS-nm" "$work/linked.elf" | awk '$3 == "main" && !n++ { print "0x" substr($1, length($1) - 7) }')
pc0=$((${main_addr:-$T_ADDR}))
[ "$pc0" -lt $((T_ADDR + CODE_SIZE)) ] || pc0=$T_ADDR
marker="Korvelin benchmark: GNU binutils $(basename "$tarball" | sed 's/binutils-//; s/\.tar.*//') for R3000 (gcc ${CFLAGS[*]})"
{
    printf 'PS-X EXE'
    le32 0; le32 0                      # text, data
    le32 "$pc0"; le32 0                 # pc0, gp0
    le32 "$T_ADDR"; le32 "$CODE_SIZE"   # t_addr, t_size
    le32 0; le32 0; le32 0; le32 0      # d_addr, d_size, b_addr, b_size
    le32 "$STACK_ADDR"; le32 0          # s_addr, s_size
    le32 0; le32 0; le32 0; le32 0; le32 0 # sp, fp, gp, ret, base
    printf '%s' "$marker"
} >"$work/header.bin"
truncate -s 2048 "$work/header.bin"
cat "$work/header.bin" "$OUT_DIR/code.bin" >"$OUT_DIR/game.exe"

copies=$(((BIG_SIZE + CODE_SIZE - 1) / CODE_SIZE))
for _ in $(seq "$copies"); do cat "$OUT_DIR/code.bin"; done >"$OUT_DIR/big.bin"
truncate -s "$BIG_SIZE" "$OUT_DIR/big.bin"

cat >"$OUT_DIR/input.txt" <<EOF
source:   $(basename "$tarball") (Debian binutils-source)
compiler: $("$CROSS-gcc" --version | head -n 1) ${CFLAGS[*]}
objects:  $(wc -l <"$work/selected.txt") linked, $(wc -l <"$work/objects.txt") compiled
stubs:    $(grep -c '^\s*jr' "$work/stubs.s") library functions
.text:    $text_size bytes at 0x80010000, cut to $CODE_SIZE bytes ($((CODE_SIZE / 4)) words)
pc0:      $(printf '0x%08X' "$pc0")
big.bin:  $BIG_SIZE bytes ($copies copies of code.bin, cut)
EOF
cat "$OUT_DIR/input.txt" >&2
# The unpacked sources are large; keep only what explains the input.
find "$work" -mindepth 1 -maxdepth 1 ! -name 'linked.elf' ! -name '*.txt' ! -name 'link.log' \
    -exec rm -rf {} +
echo "$stamp" >"$OUT_DIR/input.stamp"
log "inputs ready in $OUT_DIR"
