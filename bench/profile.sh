#!/usr/bin/env bash
# Where a labelled run of korvelin on game.exe spends its instructions: callgrind on a Release
# build with debug information (its own build folder, build-bench-prof), reported per function
# as instructions per listed word, exclusive and inclusive, and the hottest source lines.
#
#   bash bench/profile.sh [extra korvelin options, e.g. -n or --psig]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
export LC_ALL=C

PROF_DIR=${KORVELIN_BENCH_PROF_BUILD:-$ROOT_DIR/build-bench-prof}
ensure_packages valgrind cmake ninja-build g++ libfmt-dev
bash "$BENCH_DIR/make_input.sh"

cmake -S "$ROOT_DIR" -B "$PROF_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g \
    -DKORVELIN_GUI=OFF -DKORVELIN_TESTS=OFF >"$OUT_DIR/prof-cmake.log"
cmake --build "$PROF_DIR" --target korvelin >"$OUT_DIR/prof-build.log" 2>&1 ||
    { tail -n 40 "$OUT_DIR/prof-build.log" >&2; die "build failed"; }

P=$OUT_DIR/profile
mkdir -p "$P"
words=$(($(stat -c %s "$OUT_DIR/code.bin") / 4))
valgrind --tool=callgrind --dump-instr=yes --callgrind-out-file="$P/callgrind.out" \
    "$PROF_DIR/korvelin" "$@" "$OUT_DIR/game.exe" "$P/listing.txt" >/dev/null 2>"$P/valgrind.log"

per_word() { # TOP MODE: callgrind_annotate output -> "instr/word  share  function"; exclusive
    # costs are summed over the source files that inlined code is attributed to, of the
    # inclusive ones the largest (the function's own total) is kept
    awk -v w="$words" -v mode="$2" '
        /PROGRAM TOTALS/ { t = $1; gsub(/,/, "", t); next }
        /^ *[0-9][0-9,]* \(/ {
            v = $1; gsub(/,/, "", v); v += 0
            f = $0; sub(/^[^)]*\) */, "", f); sub(/ \[[^]]*\]$/, "", f)
            gsub(/\(anonymous namespace\)/, "{anon}", f)
            sub(/^[^:]*:/, "", f); sub(/\(.*/, "", f)
            if (f !~ /korvelin|mem|str|std::/ || f ~ /main_cli|run_cli|^main$/) next
            if (mode == "sum") sum[f] += v
            else if (v > sum[f]) sum[f] = v
        }
        END {
            for (f in sum) printf "%8.1f %6.1f%%  %s\n", sum[f] / w, 100 * sum[f] / t, f
        }' | sort -rn | head -n "$1"
}
echo "korvelin $* game.exe: $(grep -o 'Collected : [0-9]*' "$P/valgrind.log" | awk '{ printf "%.0f", $3 }') instructions, $words words"
echo
echo "exclusive (instructions per word, share, function):"
callgrind_annotate --auto=no --threshold=100 "$P/callgrind.out" 2>/dev/null | per_word 25 sum
echo
echo "inclusive:"
callgrind_annotate --auto=no --threshold=100 --inclusive=yes "$P/callgrind.out" 2>/dev/null | per_word 12 max
echo
echo "hottest source lines (instructions per word):"
callgrind_annotate --auto=yes --show-percs=no "$P/callgrind.out" 2>/dev/null |
    awk -v w="$words" '
        /-- Auto-annotated source:/ { f = $NF; n = split(f, a, "/"); f = a[n] }
        /^ *[0-9][0-9,]*  / && f != "" && !/=>|events annotated/ {
            v = $1; gsub(/,/, "", v); $1 = ""
            if (v / w >= 2) printf "%8.1f  %s:%s\n", v / w, f, $0
        }' | sort -rn | head -n 30
