#!/usr/bin/env bash
# CHD images: how long listing the boot executable of a large CHD takes beside listing the same
# executable extracted, on one core, and how the memory grows with the image.
#
#   bash bench/chd.sh [KORVELIN]     (default: build/korvelin)
#
# Makes in $KORVELIN_BENCH_OUT/chd (default bench/out/chd, kept for the next run) an ISO with
# the bench's game.exe as its boot file and a filler file of FILLER_MB (default 700) MB, half
# random and half repeating code, and CHDs of it with chdman's default codecs (cdlz, cdzl,
# cdfl); a small CHD of the same disc without the filler shows the memory of a small image.
# Prints a markdown table: the median of RUNS (default 11) runs, taskset to one core.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

korvelin=${1:-$ROOT_DIR/build/korvelin}
runs=${RUNS:-11}
filler_mb=${FILLER_MB:-700}
dir=$OUT_DIR/chd
ensure_packages mame-tools genisoimage time
[ -s "$OUT_DIR/game.exe" ] || bash "$BENCH_DIR/make_input.sh"
mkdir -p "$dir"

make_disc() {  # NAME FILLER_MB
    local name=$1 mb=$2 root=$dir/$1-root
    [ -s "$dir/$name.chd" ] && return 0
    rm -rf "$root" && mkdir -p "$root"
    cp "$OUT_DIR/game.exe" "$root/GAME.EXE"
    printf 'BOOT = cdrom:\\GAME.EXE;1\r\n' > "$root/SYSTEM.CNF"
    if [ "$mb" -gt 0 ]; then
        head -c $((mb / 2 << 20)) /dev/urandom > "$root/FILLER.BIN"
        for _ in $(seq $((mb / 2 / 64 + 1))); do cat "$OUT_DIR/big.bin"; done >> "$root/FILLER.BIN"
        truncate -s $((mb << 20)) "$root/FILLER.BIN"
    fi
    log "making $name.iso and $name.chd"
    genisoimage -quiet -V BENCH -o "$dir/$name.iso" "$root"
    rm -rf "$root"
    chdman createcd -f -i "$dir/$name.iso" -o "$dir/$name.chd" > /dev/null 2>&1
}
make_disc large "$filler_mb"
make_disc small 0

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
# Seconds of one run, the median of $runs.
time_runs() {
    local i
    for i in $(seq "$runs"); do
        /usr/bin/time -f %e taskset -c 0 "$@" > /dev/null 2>> "$dir/time.txt" || die "$* failed"
        tail -n 1 "$dir/time.txt"
    done | median
}
rss_kib() { /usr/bin/time -f %M taskset -c 0 "$@" 2>&1 > /dev/null | tail -n 1; }

: > "$dir/time.txt"
extracted=$(time_runs "$korvelin" "$OUT_DIR/game.exe" "$dir/out.txt")
from_chd=$(time_runs "$korvelin" --disc "$dir/large.chd" "$dir/out.txt")
small_rss=$(rss_kib "$korvelin" --disc "$dir/small.chd" "$dir/out.txt")
large_rss=$(rss_kib "$korvelin" --disc "$dir/large.chd" "$dir/out.txt")
exe_rss=$(rss_kib "$korvelin" "$OUT_DIR/game.exe" "$dir/out.txt")

printf '| listing game.exe (%s bytes) on one core | seconds (median of %s) | peak memory |\n' \
    "$(stat -c %s "$OUT_DIR/game.exe")" "$runs"
printf '|---|---|---|\n'
printf '| extracted, `korvelin game.exe` | %s | %s MiB |\n' "$extracted" $((exe_rss / 1024))
printf '| from a CHD of %s MB (`--disc large.chd`, %s MB on disk) | %s | %s MiB |\n' \
    $(( $(stat -c %s "$dir/large.iso") / 1000000 )) $(( $(stat -c %s "$dir/large.chd") / 1000000 )) \
    "$from_chd" $((large_rss / 1024))
printf '| from a CHD of %s MB (`--disc small.chd`) | - | %s MiB |\n' \
    $(( $(stat -c %s "$dir/small.iso") / 1000000 )) $((small_rss / 1024))
