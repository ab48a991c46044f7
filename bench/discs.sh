#!/usr/bin/env bash
# Disc images: the boot executable of a 700 MB raw image against the same executable extracted,
# the peak memory as the image grows, and every executable of a 16-executable disc at once
# (--disc-all) against one after another, both on 8 cores. Prints one markdown table (also
# written to bench/out/discs.md).
#
#   bash bench/discs.sh
#
# The raw images are made by vcdxbuild (Mode 2, 2352-byte sectors, EDC and ECC of its own), the
# ISO by xorriso; the executables are game.exe of make_input.sh and 1 MiB slices of its code.
# Environment: KORVELIN_BENCH_BUILD, KORVELIN_BENCH_OUT, KORVELIN_BENCH_RUNS as for run.sh;
# KORVELIN_BENCH_CORES (default 0-7), the processors the 8-core rows run on.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
export LC_ALL=C

BUILD_DIR=${KORVELIN_BENCH_BUILD:-$ROOT_DIR/build-bench}
RUNS=${KORVELIN_BENCH_RUNS:-20}
CORES=${KORVELIN_BENCH_CORES:-0-7}
D=$OUT_DIR/discs

ensure_packages cmake ninja-build g++ libfmt-dev hyperfine time xorriso vcdimager python3 \
    util-linux
bash "$BENCH_DIR/make_input.sh"

log "building korvelin (Release) in $BUILD_DIR"
cmake -S "$ROOT_DIR" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVELIN_BENCH=ON \
    -DKORVELIN_GUI=OFF -DKORVELIN_TESTS=OFF >"$OUT_DIR/cmake.log" ||
    { cat "$OUT_DIR/cmake.log" >&2; die "configure failed"; }
cmake --build "$BUILD_DIR" -j "${KORVELIN_JOBS:-4}" --target korvelin >"$OUT_DIR/build.log" 2>&1 ||
    { tail -n 40 "$OUT_DIR/build.log" >&2; die "build failed"; }
KORVELIN=$BUILD_DIR/korvelin
EXE=$OUT_DIR/game.exe
mkdir -p "$D/listings"

# A minimal MPEG-1 system stream, one pack per 2324-byte sector: vcdxbuild wants one for the
# MPEG track of a Video CD.
make_mpeg() {
    python3 - "$1" <<'EOF'
import struct, sys
def pack(scr, first, chunk):
    mux = 3528
    p = b'\0\0\1\xba' + bytes([0x21 | ((scr >> 29) & 0x0e)])
    p += struct.pack('>HH', ((scr >> 14) & 0xfffe) | 1, ((scr << 1) & 0xfffe) | 1)
    p += bytes([0x80 | (mux >> 15)]) + struct.pack('>H', ((mux << 1) & 0xfffe) | 1)
    if first:
        body = bytes([0x80 | (mux >> 15), (mux >> 7) & 0xff, ((mux << 1) & 0xfe) | 1,
                      0x07, 0xa1, 0xff, 0xe0, 0xe0, 46])
        p += b'\0\0\1\xbb' + struct.pack('>H', len(body)) + body
    return p
es = b''
for i in range(60):
    if i % 15 == 0:
        es += bytes([0, 0, 1, 0xb3, 0x16, 0x00, 0xf0, 0xc4, 0x02, 0xd0, 0x20, 0xa4])
        v = (((1 << 12) | ((i // 30) << 6) | (i % 30)) << 7) | (1 << 6)
        es += b'\0\0\1\xb8' + struct.pack('>I', v)
    es += b'\0\0\1\0' + struct.pack('>I', ((i % 15) << 22) | (1 << 19) | (0xffff << 3))
    es += b'\0\0\1\1\x0a' + b'\x55' * 100
es += b'\0\0\1\xb7'
out = b''; pos = 0; scr = 0
while pos < len(es):
    p = pack(scr, pos == 0, None)
    chunk = es[pos:pos + 2324 - len(p) - 7]; pos += len(chunk)
    p += b'\0\0\1\xe0' + struct.pack('>H', len(chunk) + 1) + b'\x0f' + chunk
    if len(p) + 6 <= 2324:
        pad = 2324 - len(p) - 6
        p += b'\0\0\1\xbe' + struct.pack('>H', pad) + b'\xff' * pad
    out += p; scr += 1200
open(sys.argv[1], 'wb').write(out + b'\0\0\1\xb9')
EOF
}

# A raw disc (BIN/CUE by vcdxbuild) booting GAME.EXE beside a filler file of $2 MiB.
make_raw_disc() {
    local name=$1 mib=$2 dir=$D/$1
    [ -f "$dir/disc.cue" ] && [ "$dir/src/GAME.EXE" -nt "$EXE" ] && return 0
    log "making $name: GAME.EXE and a $mib MiB filler as a raw Mode 2 image"
    rm -rf "$dir"
    mkdir -p "$dir/src"
    cp "$EXE" "$dir/src/GAME.EXE"
    printf 'BOOT = cdrom:\\GAME.EXE;1\r\n' >"$dir/src/SYSTEM.CNF"
    head -c "$((mib << 20))" /dev/urandom >"$dir/src/FILLER.BIN"
    make_mpeg "$dir/video.mpg"
    cat >"$dir/disc.xml" <<EOF
<?xml version="1.0"?>
<!DOCTYPE videocd PUBLIC "-//GNU//DTD VideoCD//EN" "http://www.gnu.org/software/vcdimager/videocd.dtd">
<videocd xmlns="http://www.gnu.org/software/vcdimager/1.0/" class="vcd" version="2.0">
<info><album-id>BENCH</album-id><volume-count>1</volume-count><volume-number>1</volume-number><restriction>0</restriction></info>
<pvd><volume-id>BENCH</volume-id><system-id>PLAYSTATION</system-id></pvd>
<filesystem>
<file src="src/SYSTEM.CNF"><name>SYSTEM.CNF</name></file>
<file src="src/GAME.EXE"><name>GAME.EXE</name></file>
<file src="src/FILLER.BIN"><name>FILLER.BIN</name></file>
</filesystem>
<sequence-items><sequence-item src="video.mpg" id="seq-00"/></sequence-items>
</videocd>
EOF
    (cd "$dir" && vcdxbuild -q -T "2026-01-01 00:00:00" -c disc.cue -b disc.bin disc.xml) ||
        die "vcdxbuild failed"
    rm -f "$dir/src/FILLER.BIN"
}

# An ISO (xorriso) of 16 executables of 1 MiB of code each, slices of game.exe's code.
make_many_disc() {
    local dir=$D/many
    [ -f "$dir/many.iso" ] && [ "$dir/many.iso" -nt "$EXE" ] && return 0
    log "making many: 16 executables of 1 MiB in an ISO"
    rm -rf "$dir"
    mkdir -p "$dir/root/BIN"
    python3 - "$EXE" "$dir/root" <<'EOF'
import struct, sys
exe = open(sys.argv[1], 'rb').read()
header, code = exe[:2048], exe[2048:]
size = 1 << 20
for i in range(16):
    at = (i * 61440) % (len(code) - size) // 4 * 4
    h = bytearray(header)
    struct.pack_into('<I', h, 0x18, 0x80010000)
    struct.pack_into('<I', h, 0x1C, size)
    name = 'MAIN.EXE' if i == 0 else 'BIN/OVL%02d.EXE' % i
    open(sys.argv[2] + '/' + name, 'wb').write(bytes(h) + code[at:at + size])
open(sys.argv[2] + '/SYSTEM.CNF', 'wb').write(b'BOOT = cdrom:\\MAIN.EXE;1\r\n')
EOF
    xorriso -as mkisofs -quiet -V MANY -o "$dir/many.iso" "$dir/root" 2>/dev/null ||
        die "xorriso failed"
}

make_raw_disc small 8
make_raw_disc big 700
make_many_disc

# The sequential run: each executable on its own, one process after another.
seq_script=$D/one_after_another.sh
{
    echo 'set -e'
    for f in MAIN.EXE BIN/OVL{01..15}.EXE; do
        echo "$KORVELIN --disc-file $f $D/many/many.iso $D/listings/seq.txt > /dev/null"
    done
} >"$seq_script"

cores=$(taskset -c "$CORES" nproc)
log "timing (hyperfine, $RUNS runs)"
hyperfine -N --warmup 3 --runs "$RUNS" --export-json "$D/boot.json" \
    -n extracted "$KORVELIN $EXE $D/listings/extracted.txt" \
    -n big "$KORVELIN --disc $D/big/disc.cue $D/listings/big.txt" \
    -n small "$KORVELIN --disc $D/small/disc.cue $D/listings/small.txt" >/dev/null
hyperfine --warmup 1 --runs 5 --export-json "$D/all.json" \
    -n all "taskset -c $CORES $KORVELIN --disc-all $D/many/many.iso $D/listings/all" \
    -n seq "taskset -c $CORES bash $seq_script" >/dev/null
cmp -s "$D/listings/extracted.txt" "$D/listings/big.txt" || die "the disc's listing differs"

rss() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk '/Maximum resident/ {print $6}'; }
rss_extracted=$(rss "$KORVELIN" "$EXE" "$D/listings/extracted.txt")
rss_small=$(rss "$KORVELIN" --disc "$D/small/disc.cue" "$D/listings/small.txt")
rss_big=$(rss "$KORVELIN" --disc "$D/big/disc.cue" "$D/listings/big.txt")

python3 - "$D" "$rss_extracted" "$rss_small" "$rss_big" "$cores" \
    "$(stat -c %s "$D/small/disc.bin")" "$(stat -c %s "$D/big/disc.bin")" <<'EOF' | tee "$OUT_DIR/discs.md"
import json, sys
d, rss_x, rss_s, rss_b, cores, small_size, big_size = sys.argv[1:]
def medians(name):
    return {r['command']: r['median'] * 1000 for r in json.load(open(f'{d}/{name}.json'))['results']}
boot = medians('boot'); many = medians('all')
mib = lambda kib: int(kib) / 1024
print(f'Disc images, {cores} cores for the --disc-all rows; medians of hyperfine runs.\n')
print('| row | median ms | peak RSS MiB |')
print('|---|---:|---:|')
print(f"| game.exe extracted (`korvelin game.exe`) | {boot['extracted']:.1f} | {mib(rss_x):.1f} |")
print(f"| its boot file from a {int(small_size) / 2**20:.0f} MiB raw image (`--disc`) | {boot['small']:.1f} | {mib(rss_s):.1f} |")
print(f"| its boot file from a {int(big_size) / 2**20:.0f} MiB raw image (`--disc`) | {boot['big']:.1f} | {mib(rss_b):.1f} |")
print(f"| 16 executables of 1 MiB, `--disc-all` | {many['all']:.1f} | |")
print(f"| 16 executables of 1 MiB, `--disc-file` one after another | {many['seq']:.1f} | |")
bound = 1.2 * boot['extracted'] + 10
speed = many['seq'] / many['all']
print('\n| target | measured | bound | |')
print('|---|---:|---:|---|')
print(f"| boot file of the big image | {boot['big']:.1f} ms | 1.2 × extracted + 10 ms = {bound:.1f} ms | {'met' if boot['big'] <= bound else 'MISSED'} |")
print(f"| one after another ÷ `--disc-all` | {speed:.1f}× | ≥ 5× | {'met' if speed >= 5 else 'MISSED'} |")
grow = int(rss_b) / int(rss_s)
print(f"| peak RSS, big image ÷ small image | {grow:.2f}× | flat (≤ 1.1×) | {'met' if grow <= 1.1 else 'MISSED'} |")
EOF
