#!/usr/bin/env bash
# CI step: builds the libFuzzer targets (clang 14, -fsanitize=fuzzer,address,undefined) and runs
# them all at once, each for KORVELIN_FUZZ_SECONDS (default 60) from a copy of its seed corpus in
# a temporary folder, so the repository is never changed. Any crash, failed check, sanitizer
# report, leak or timeout fails the step; its input is printed to be added to fuzz/corpus/.
#
#   KORVELIN_FUZZ_BUILD    build folder (default build-fuzz)
#   KORVELIN_FUZZ_SECONDS  run time of each target in seconds (default 60)
#   KORVELIN_FUZZ_CXX      compiler (default clang++-14)
#   KORVELIN_JOBS          parallel build jobs (default: the number of processors)
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/../.."
build=${KORVELIN_FUZZ_BUILD:-build-fuzz}
seconds=${KORVELIN_FUZZ_SECONDS:-60}
cxx=${KORVELIN_FUZZ_CXX:-clang++-14}
jobs=${KORVELIN_JOBS:-$(nproc)}
targets=(number_text header listing options symbols disc chd signatures)
t0=$SECONDS

work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

cmake -G Ninja -S . -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORVELIN_FUZZ=ON -DKORVELIN_TESTS=OFF -DKORVELIN_GUI=OFF -DKORVELIN_WERROR=OFF
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"
t1=$SECONDS

# As in the sanitizer step: leak checks only where LeakSanitizer can run at all.
leaks=1
printf 'int main() { return 0; }\n' > "$work/probe.cpp"
if "$cxx" -fsanitize=address "$work/probe.cpp" -o "$work/probe" &&
    ! ASAN_OPTIONS=detect_leaks=1 "$work/probe" > /dev/null 2>&1; then
    echo "30-fuzz: LeakSanitizer does not work here; leak checks are off" >&2
    leaks=0
fi
export ASAN_OPTIONS="detect_leaks=$leaks:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

for t in "${targets[@]}"; do
    cp -r "fuzz/corpus/$t" "$work/$t.corpus"
    mkdir "$work/$t.findings"
    max_len=4096
    [ "$t" = listing ] && max_len=8192  # room for a 2048-byte header and code after it
    [ "$t" = disc ] && max_len=24576    # a volume descriptor, directories and files from sector 16
    "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len="$max_len" -timeout=25 \
        -rss_limit_mb=2048 -detect_leaks="$leaks" -print_final_stats=1 \
        -artifact_prefix="$work/$t.findings/" "$work/$t.corpus" > "$work/$t.log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
    t=${targets[$i]}
    if wait "${pids[$i]}"; then
        stats=$(grep -E '^#[0-9]+.*(DONE|cov:)' "$work/$t.log" | tail -n 1 || true)
        echo "30-fuzz: $t passed: $stats"
    else
        failed=1
        echo "30-fuzz: $t FAILED; the end of its log:" >&2
        tail -n 60 "$work/$t.log" >&2
        for f in "$work/$t.findings"/*; do
            [ -e "$f" ] || continue
            echo "30-fuzz: input $(basename "$f") (base64; once fixed, add it to fuzz/corpus/$t/):" >&2
            base64 "$f" >&2
        done
    fi
done
pids=()
echo "30-fuzz: build $((t1 - t0)) s, fuzzing $((SECONDS - t1)) s"
exit "$failed"
