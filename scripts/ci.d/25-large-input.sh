#!/usr/bin/env bash
# CI step: a raw input of 1 GiB is listed by the built korvelin, without and with labels. The
# input is a sparse file of zero words (NOP) with a branch to itself as its first and its last
# word. Each run must end with status 0, give one line per word (and one label line per branch
# when labels are on), and stay within the memory bound: peak RSS <= input + 1.3 x output +
# 64 MiB. The same input read from a pipe must peak within 1.5 x its size. When the temporary
# folder or the memory has no room for the 1 GiB run, a 256 MiB input is used instead; with no
# room even for that, the step is skipped with a message.
#
#   KORVELIN_EXE        the program (default: korvelin in KORVELIN_BUILD, else build/)
#   KORVELIN_LARGE_TMP  where the input and the listing go (default: TMPDIR or /tmp)
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/../.."
exe=${KORVELIN_EXE:-${KORVELIN_BUILD:-build}/korvelin}
if [ ! -x "$exe" ]; then
    echo "25-large-input: no program at $exe; build it first" >&2
    exit 1
fi
if [ ! -x /usr/bin/time ]; then
    echo "25-large-input: /usr/bin/time is missing (Debian package time)" >&2
    exit 1
fi

work=$(mktemp -d "${KORVELIN_LARGE_TMP:-${TMPDIR:-/tmp}}/korvelin-large-XXXXXX")
trap 'rm -rf "$work"' EXIT

MIB=$((1 << 20))
LINE=15  # "0x0000F800 NOP\n": every address up to 0xF800 + 1 GiB has 8 digits
disk=$(($(df -Pk "$work" | awk 'NR == 2 { print $4 }') * 1024))
memory=$(($(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo) * 1024))

input=0
for mib in 1024 256; do
    size=$((mib * MIB))
    # The listing, plus room to spare; the program holds the input and little more.
    if [ "$disk" -ge $((size / 4 * LINE + 256 * MIB)) ] && [ "$memory" -ge $((2 * size + 256 * MIB)) ]; then
        input=$size
        break
    fi
    echo "25-large-input: no room for a $mib MiB run ($((disk / MIB)) MiB free in $work," \
        "$((memory / MIB)) MiB of memory available)"
done
if [ "$input" -eq 0 ]; then
    echo "25-large-input: skipped"
    exit 0
fi

words=$((input / 4))
big="$work/big.bin"
truncate -s "$input" "$big"
for at in 0 $((input - 4)); do
    printf '\xff\xff\x00\x10' | dd of="$big" bs=1 seek="$at" conv=notrunc status=none  # BEQ zr, zr, self
done

failed=0
run() {
    local name=$1 expected_lines=$2
    shift 2
    local out="$work/out.txt" status=0
    /usr/bin/time -v -o "$work/time.txt" "$exe" "$big" "$out" "$@" > "$work/stdout" 2>&1 ||
        status=$?
    local rss_kib seconds bytes lines bound
    rss_kib=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
    seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ { print $2 }' "$work/time.txt")
    bytes=$(stat -c %s "$out" 2>/dev/null || echo 0)
    lines=$(wc -l < "$out" 2>/dev/null || echo 0)
    rm -f "$out"
    bound=$((input + bytes * 13 / 10 + 64 * MIB))
    echo "25-large-input: $name: $((input / MIB)) MiB in, status $status, $lines lines," \
        "$((bytes / MIB)) MiB out, peak RSS $((rss_kib / 1024)) MiB (bound $((bound / MIB)) MiB)," \
        "$seconds"
    if [ "$status" -ne 0 ]; then
        echo "25-large-input: $name: status $status:" >&2
        cat "$work/stdout" >&2
        failed=1
    fi
    if [ "$lines" -ne "$expected_lines" ]; then
        echo "25-large-input: $name: $lines lines, expected $expected_lines" >&2
        failed=1
    fi
    if [ $((rss_kib * 1024)) -gt "$bound" ]; then
        echo "25-large-input: $name: peak RSS above the bound" >&2
        failed=1
    fi
}
run "no labels" "$words" -n
run "labels" $((words + 2))

# The same data from a pipe, listed to /dev/null: reading it must peak at no more than 1.5 x
# the data read (the listing is streamed and adds little).
pipe_status=0
cat "$big" | /usr/bin/time -v -o "$work/time.txt" "$exe" -n /dev/stdin /dev/null >"$work/stdout" 2>&1 ||
    pipe_status=$?
rss_kib=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
bound=$((input * 3 / 2))
echo "25-large-input: from a pipe: $((input / MIB)) MiB in, status $pipe_status," \
    "peak RSS $((rss_kib / 1024)) MiB (bound $((bound / MIB)) MiB)"
if [ "$pipe_status" -ne 0 ] || [ $((rss_kib * 1024)) -gt "$bound" ]; then
    echo "25-large-input: from a pipe: status $pipe_status or peak RSS above the bound:" >&2
    cat "$work/stdout" >&2
    failed=1
fi
exit "$failed"
