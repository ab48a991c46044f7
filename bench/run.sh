#!/usr/bin/env bash
# Times korvelin against its peers on real compiled R3000 code and prints one markdown table.
# Installs its tools from Debian packages, makes the inputs (make_input.sh), builds korvelin in
# Release and the peer programs, then measures. Rerunnable: inputs are cached in bench/out,
# the build is incremental, every output is overwritten.
#
#   bash bench/run.sh
#
# Environment: KORVELIN_BENCH_BUILD (build folder, default build-bench at the top of the tree),
# KORVELIN_BENCH_OUT (default bench/out), KORVELIN_BENCH_RUNS (timed runs of the fast rows,
# default 20), KORVELIN_BENCH_SKIP_ENGINE=1 (leave out the Google Benchmark).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
export LC_ALL=C

BUILD_DIR=${KORVELIN_BENCH_BUILD:-$ROOT_DIR/build-bench}
RUNS=${KORVELIN_BENCH_RUNS:-20}
SLOW_RUNS=5
BIG_RUNS=7
START_RUNS=500
ADDR=0x80010000

ensure_packages cmake ninja-build g++ libfmt-dev libbenchmark-dev libcapstone-dev hyperfine time \
    gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu binutils-source xz-utils coreutils

bash "$BENCH_DIR/make_input.sh"

log "building korvelin (Release) and the peers in $BUILD_DIR"
cmake -S "$ROOT_DIR" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVELIN_BENCH=ON \
    -DKORVELIN_GUI=OFF -DKORVELIN_TESTS=OFF >"$OUT_DIR/cmake.log" ||
    { cat "$OUT_DIR/cmake.log" >&2; die "configure failed"; }
cmake --build "$BUILD_DIR" --target korvelin korvelin_engine_bench korvelin_limit \
    korvelin_trivial korvelin_capstone_lister >"$OUT_DIR/build.log" 2>&1 ||
    { tail -n 40 "$OUT_DIR/build.log" >&2; die "build failed"; }

KORVELIN=$BUILD_DIR/korvelin
LIMIT=$BUILD_DIR/bench/korvelin_limit
CAPSTONE=$BUILD_DIR/bench/korvelin_capstone_lister
TRIVIAL=$BUILD_DIR/bench/korvelin_trivial
OBJDUMP=mipsel-linux-gnu-objdump
EXE=$OUT_DIR/game.exe
CODE=$OUT_DIR/code.bin
BIG=$OUT_DIR/big.bin
L=$OUT_DIR/listings
T=$OUT_DIR/timings
mkdir -p "$L" "$T"

# Row keys, their names in the table and their commands; row r writes $L/r.txt.
ROWS=(plain labels psig objdump capstone limit)
declare -A NAME CMD
NAME[plain]='korvelin plain (`-n`)'
NAME[labels]='korvelin labels (default)'
NAME[psig]='korvelin PSIG (`--psig`)'
NAME[objdump]='GNU objdump 2.40 (`-D -b binary -m mips:3000`)'
NAME[capstone]='Capstone 4 lister'
NAME[limit]='limit (hex line per word, one write)'
CMD[plain]="$KORVELIN -n $EXE $L/plain.txt"
CMD[labels]="$KORVELIN $EXE $L/labels.txt"
CMD[psig]="$KORVELIN --psig $EXE $L/psig.txt"
CMD[objdump]="$OBJDUMP -D -b binary -m mips:3000 -EL --adjust-vma=$ADDR $CODE > $L/objdump.txt"
CMD[capstone]="$CAPSTONE $CODE $L/capstone.txt 80010000"
CMD[limit]="$LIMIT $CODE $L/limit.txt 80010000"

# Rows for the listing options added after version 0.7.1, each with its bound as a
# multiple of the limit's time on the same code; a row is a name, a command and a bound.
OPTION_ROWS=(words ps1 asm)
declare -A BOUND
NAME[words]='korvelin raw words (`--words`)'
CMD[words]="$KORVELIN --words $EXE $L/words.txt"
BOUND[words]=1.5
NAME[ps1]='korvelin PS1 names (`--cop-names --bios-calls`)'
CMD[ps1]="$KORVELIN --cop-names --bios-calls $EXE $L/ps1.txt"
BOUND[ps1]=1.5
NAME[asm]='korvelin assembler source (`--asm`)'
CMD[asm]="$KORVELIN --asm $EXE $L/asm.txt"
BOUND[asm]=1.6
NAME[map]='korvelin labels, 100,000-name map (`--map`)'
CMD[map]="$KORVELIN --map $OUT_DIR/map100k.txt $EXE $L/map.txt"
BOUND[map]=2
OPTION_ROWS+=(map)
ROWS+=("${OPTION_ROWS[@]}")
# The program structure, bound by the labelled listing: the analysis may add at most its time.
NAME[analyze]='korvelin program structure (`--analyze`)'
CMD[analyze]="$KORVELIN --analyze $EXE $L/analyze.txt"
ROWS+=(analyze)

# Symbol maps of N names: the run's own labels renamed (fn_/loc_), so that every label line and
# operand takes a name from the map, and data names above the code for the rest.
make_map() { # N FILE
    awk -v n="$1" '
        /^(func|label)_0x[0-9A-F]+:$/ {
            a = substr($0, index($0, "0x") + 2, 8)
            print a " " (substr($0, 1, 1) == "f" ? "fn_" : "loc_") a; c++
        }
        END { for (i = 0; c < n; i++) { printf "%08X D_%08X\n", 2149580800 + 8 * i, 2149580800 + 8 * i; c++ } }
    ' "$L/labels.txt" >"$2"
}
"$KORVELIN" "$EXE" "$L/labels.txt" >/dev/null
make_map 100000 "$OUT_DIR/map100k.txt"
make_map 200000 "$OUT_DIR/map200k.txt"
option_hf_args=()
for r in "${OPTION_ROWS[@]}" analyze; do option_hf_args+=(-n "$r" "${CMD[$r]}"); done

hf() { hyperfine --style basic "$@" >&2; }

load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
log "timing the 1.9 MiB rows"
hf -N --warmup 3 --runs "$RUNS" --export-csv "$T/fast.csv" \
    -n plain "${CMD[plain]}" -n labels "${CMD[labels]}" -n psig "${CMD[psig]}" \
    -n capstone "${CMD[capstone]}" -n limit "${CMD[limit]}" "${option_hf_args[@]}"
hf --warmup 1 --runs "$SLOW_RUNS" --export-csv "$T/slow.csv" -n objdump "${CMD[objdump]}"

# Scaling: the 1.9 MiB and the 64 MiB run alternate, so that a change of the machine's load
# falls on both; the ratio is the median of the per-pair ratios. The limit program runs the
# same way as a control for how writing scales on this disk.
log "timing the 64 MiB raw input against the same code as 1.9 MiB raw"
timed() { # KEY COMMAND...: appends "KEY seconds max_rss_kib" to $T/scale.txt
    local key=$1 start end
    shift
    start=$EPOCHREALTIME
    /usr/bin/time -f '%M' -o "$T/scale-rss.txt" "$@" >/dev/null
    end=$EPOCHREALTIME
    echo "$key $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }') $(cat "$T/scale-rss.txt")" >>"$T/scale.txt"
}
: >"$T/scale.txt"
for i in $(seq 0 "$BIG_RUNS"); do # pass 0 warms up and is dropped below
    timed "small$i" "$KORVELIN" -s "$ADDR" "$CODE" "$L/small.txt"
    timed "big$i" "$KORVELIN" -s "$ADDR" "$BIG" "$L/big.txt"
    timed "lsmall$i" "$LIMIT" "$CODE" "$L/limit-small.txt" 80010000
    timed "lbig$i" "$LIMIT" "$BIG" "$L/limit-big.txt" 80010000
done
# Median over the passes 1..N of field F (2: seconds, 3: KiB) for key K, or of the ratio of
# key B to key A.
scale_median() {
    awk -v k="$1" -v f="$2" -v b="${3:-}" '
        { split($1, p, /[0-9]+$/); n = substr($1, length(p[1]) + 1); v[p[1], n] = $f }
        END {
            c = 0
            for (i = 1; (k, i) in v; i++) r[++c] = b == "" ? v[k, i] : v[b, i] / v[k, i]
            for (i = 1; i <= c; i++) for (j = i + 1; j <= c; j++) if (r[j] < r[i]) { t = r[i]; r[i] = r[j]; r[j] = t }
            print (c % 2) ? r[(c + 1) / 2] : (r[c / 2] + r[c / 2 + 1]) / 2
        }' "$T/scale.txt"
}

log "timing start-up"
hf -N --warmup 50 --runs "$START_RUNS" --export-csv "$T/start.csv" \
    -n version "$KORVELIN --version" -n trivial "$TRIVIAL"

# Median seconds of a named command in a hyperfine CSV.
median() { awk -F, -v n="$2" 'NR > 1 && $1 == n { print $4 }' "$1"; }
stat_of() { awk -F, -v n="$2" 'NR > 1 && $1 == n { printf "%.1f ± %.1f", $2 * 1000, $3 * 1000 }' "$1"; }
# Peak resident memory in KiB (median of three runs).
peak_kib() {
    local i
    for i in 1 2 3; do
        /usr/bin/time -v -o "$T/time-v.txt" bash -c "$1" >/dev/null 2>&1
        awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$T/time-v.txt"
    done | sort -n | sed -n 2p
}

log "measuring peak memory"
declare -A SEC STAT RSS OUTB
for r in "${ROWS[@]}"; do
    csv=$T/fast.csv
    [ "$r" = objdump ] && csv=$T/slow.csv
    SEC[$r]=$(median "$csv" "$r")
    STAT[$r]=$(stat_of "$csv" "$r")
    RSS[$r]=$(peak_kib "${CMD[$r]}")
    OUTB[$r]=$(stat -c %s "$L/$r.txt")
done
small_sec=$(scale_median small 2)
big_sec=$(scale_median big 2)
small_rss=$(scale_median small 3)
big_rss=$(scale_median big 3)
lbig_sec=$(scale_median lbig 2)
big_out=$(stat -c %s "$L/big.txt")
small_out=$(stat -c %s "$L/small.txt")
version_sec=$(median "$T/start.csv" version)
trivial_sec=$(median "$T/start.csv" trivial)
trivial_rss=$(peak_kib "$TRIVIAL")
# The runtime allowance of the memory bound: korvelin itself with its libraries and no data.
version_rss=$(peak_kib "$KORVELIN --version")

calc() { awk "BEGIN { printf \"$1\", $2 }"; }

# Memory per name: peak RSS with 100,000 and 200,000 names against none.
map200k_rss=$(peak_kib "$KORVELIN --map $OUT_DIR/map200k.txt $EXE $L/map200k.txt")
per_name_100k=$(calc %.0f "(${RSS[map]} - ${RSS[labels]}) * 1024 / 100000")
per_name_200k=$(calc %.0f "($map200k_rss - ${RSS[labels]}) * 1024 / 200000")
# A map of 1 GB of blank lines, through a pipe: what reading a map holds is bounded by its names.
blank_map_rss=$(peak_kib "head -c 1000000000 /dev/zero | tr '\\0' '\\n' | $KORVELIN --map /dev/stdin $EXE $L/blank-map.txt")
# The emitted map read back gives the same listing.
"$KORVELIN" --emit-map "$L/emitted.map" "$EXE" "$L/emit.txt" >/dev/null
"$KORVELIN" --map "$L/emitted.map" "$EXE" "$L/readback.txt" >/dev/null
round_trip=$(cmp -s "$L/emit.txt" "$L/readback.txt" && echo "the same listing" || echo "**a different listing**")
verdict() { awk "BEGIN { print ($1) ? \"met\" : \"**missed**\" }"; }

exe_size=$(stat -c %s "$EXE")
big_size=$(stat -c %s "$BIG")
budget=$(calc %.0f "$exe_size / 1024 + 1.3 * ${OUTB[labels]} / 1024 + $version_rss")
big_budget=$(calc %.0f "$big_size / 1024 + 1.3 * $big_out / 1024 + $version_rss")
vs_objdump=$(calc %.1f "${SEC[objdump]} / ${SEC[labels]}")
vs_limit=$(calc %.2f "${SEC[labels]} / ${SEC[limit]}")
scale_time=$(calc %.1f "$(scale_median small 2 big)")
scale_rss=$(calc %.1f "$(scale_median small 3 big)")
scale_limit=$(calc %.1f "$(scale_median lsmall 2 lbig)")
scale_size=$(calc %.1f "$big_size / $(stat -c %s "$CODE")")
start_ratio=$(calc %.2f "$version_sec / $trivial_sec")

report=$OUT_DIR/results.md
{
    echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores," \
        "$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)," \
        "load average $load_at_start before timing, $(cut -d' ' -f1-3 /proc/loadavg) after, Linux $(uname -r), korvelin $("$KORVELIN" --version | awk '{ print $NF }')" \
        "($(git -C "$ROOT_DIR" rev-parse --short HEAD 2>/dev/null || echo 'no git')$(git -C "$ROOT_DIR" diff --quiet 2>/dev/null || echo '+changes'))."
    echo "Input: $(sed -n 's/^source: *//p' "$OUT_DIR/input.txt"), $(sed -n 's/^\.text: *//p' "$OUT_DIR/input.txt");" \
        "korvelin reads game.exe ($exe_size bytes), the others the same code raw (code.bin)."
    echo "Times: hyperfine median of $RUNS runs ($SLOW_RUNS for objdump) after warm-up, whole process, output to a file;" \
        "peak memory: /usr/bin/time -v, median of 3. Scaling rows: $BIG_RUNS alternating passes (1.9 MiB, 64 MiB), medians; the ratios are medians of the per-pass ratios."
    echo
    echo "| row | median ms | mean ± σ ms | × korvelin labels | peak RSS MiB | output MB |"
    echo "|---|---:|---:|---:|---:|---:|"
    for r in "${ROWS[@]}"; do
        printf '| %s | %s | %s | %s | %s | %s |\n' "${NAME[$r]}" \
            "$(calc %.1f "${SEC[$r]} * 1000")" "${STAT[$r]}" \
            "$(calc %.2f "${SEC[$r]} / ${SEC[labels]}")" "$(calc %.1f "${RSS[$r]} / 1024")" \
            "$(calc %.1f "${OUTB[$r]} / 1e6")"
    done
    printf '| korvelin labels, code.bin raw (`-s %s`) | %s | | %s | %s | %s |\n' "$ADDR" \
        "$(calc %.1f "$small_sec * 1000")" \
        "$(calc %.2f "$small_sec / ${SEC[labels]}")" "$(calc %.1f "$small_rss / 1024")" \
        "$(calc %.1f "$small_out / 1e6")"
    printf '| korvelin labels, 64 MiB raw (`-s %s`) | %s | | %s | %s | %s |\n' "$ADDR" \
        "$(calc %.1f "$big_sec * 1000")" \
        "$(calc %.2f "$big_sec / ${SEC[labels]}")" "$(calc %.1f "$big_rss / 1024")" \
        "$(calc %.1f "$big_out / 1e6")"
    printf '| limit, 64 MiB raw (control for the disk) | %s | | %s | | %s |\n' \
        "$(calc %.1f "$lbig_sec * 1000")" "$(calc %.2f "$lbig_sec / ${SEC[labels]}")" \
        "$(calc %.1f "$(stat -c %s "$L/limit-big.txt") / 1e6")"
    printf '| `korvelin --version` | %s | %s | | %s | |\n' \
        "$(calc %.2f "$version_sec * 1000")" "$(awk -F, 'NR > 1 && $1 == "version" { printf "%.2f ± %.2f", $2 * 1000, $3 * 1000 }' "$T/start.csv")" \
        "$(calc %.1f "$version_rss / 1024")"
    printf '| trivial C++ program | %s | %s | | %s | |\n' \
        "$(calc %.2f "$trivial_sec * 1000")" "$(awk -F, 'NR > 1 && $1 == "trivial" { printf "%.2f ± %.2f", $2 * 1000, $3 * 1000 }' "$T/start.csv")" \
        "$(calc %.1f "$trivial_rss / 1024")"
    echo
    echo "| target | measured | bound | |"
    echo "|---|---:|---:|---|"
    echo "| objdump time ÷ korvelin labels time | ${vs_objdump}× | ≥ 20× | $(verdict "$vs_objdump >= 20") |"
    echo "| korvelin labels time ÷ limit time | ${vs_limit}× | ≤ 2× | $(verdict "$vs_limit <= 2") |"
    for r in "${OPTION_ROWS[@]}"; do
        ratio=$(calc %.2f "${SEC[$r]} / ${SEC[limit]}")
        echo "| ${NAME[$r]} time ÷ limit time | ${ratio}× | ≤ ${BOUND[$r]}× | $(verdict "$ratio <= ${BOUND[$r]}") |"
    done
    analyze_ratio=$(calc %.2f "${SEC[analyze]} / ${SEC[labels]}")
    echo "| ${NAME[analyze]} time ÷ korvelin labels time | ${analyze_ratio}× | ≤ 2× | $(verdict "$analyze_ratio <= 2") |"
    echo "| peak RSS per name, 100,000 and 200,000 names | ${per_name_100k} and ${per_name_200k} bytes | linear: about equal | $(verdict "$per_name_200k <= 1.25 * $per_name_100k") |"
    echo "| \`--emit-map\` read back with \`--map\` | $round_trip | the same listing | $(verdict "\"$round_trip\" == \"the same listing\"") |"
    echo "| peak RSS with a map of 1 GB of blank lines | $(calc %.1f "$blank_map_rss / 1024") MiB | ≤ 100 MiB | $(verdict "$blank_map_rss <= 100 * 1024") |"
    echo "| korvelin labels peak RSS | $(calc %.1f "${RSS[labels]} / 1024") MiB | input + 1.3 × output + runtime ($(calc %.1f "$version_rss / 1024") MiB, the RSS of \`korvelin --version\`) = $(calc %.1f "$budget / 1024") MiB | $(verdict "${RSS[labels]} <= $budget") |"
    echo "| 64 MiB ÷ 1.9 MiB time (size ${scale_size}×; limit program: ${scale_limit}×) | ${scale_time}× | ≤ 36× | $(verdict "$scale_time <= 36") |"
    echo "| 64 MiB ÷ 1.9 MiB peak RSS | ${scale_rss}× | ≤ 36× | $(verdict "$scale_rss <= 36") |"
    echo "| 64 MiB peak RSS | $(calc %.1f "$big_rss / 1024") MiB | input + 1.3 × output + runtime = $(calc %.1f "$big_budget / 1024") MiB | $(verdict "$big_rss <= $big_budget") |"
    echo "| \`korvelin --version\` ÷ trivial start-up | ${start_ratio}× | ≤ 1.5× | $(verdict "$start_ratio <= 1.5") |"
} >"$report"

if [ "${KORVELIN_BENCH_SKIP_ENGINE:-0}" != 1 ]; then
    log "running the engine benchmark"
    "$BUILD_DIR/bench/korvelin_engine_bench" --benchmark_color=false "$CODE" \
        >"$T/engine_bench.txt" 2>&1 || { cat "$T/engine_bench.txt" >&2; die "engine benchmark failed"; }
    {
        echo
        echo "Engine alone (\`korvelin_engine_bench bench/out/code.bin\`: 15 interleaved repetitions; best and median):"
        echo
        echo '```text'
        sed -n '/^input:/,$p' "$T/engine_bench.txt"
        echo '```'
    } >>"$report"
fi

log "cross-checking the decoding against objdump"
bash "$BENCH_DIR/crosscheck.sh" "$KORVELIN" >>"$report" || log "cross-check failed (see above)"

cat "$report"
