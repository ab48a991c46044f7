#!/usr/bin/env bash
# Checks that korvelin's assembler listing of a file assembles back into exactly its bytes:
# lists INPUT with `korvelin --asm`, assembles the listing with GNU as for the R3000, turns
# the object into a binary with objcopy and compares it with the bytes the listing says it
# stands for (the listed range, or for a PS-X EXE the header and the code: the whole file when
# the whole code is listed).
#
#   scripts/asm-roundtrip.sh INPUT [KORVELIN OPTIONS...]
#
# Status 0 when the bytes are the same, 1 when they differ or a step fails (with a message
# naming the first differing word and the listing line it comes from), 2 on wrong usage.
# Needs binutils-mipsel-linux-gnu. Environment: KORVELIN (the program; default build/korvelin
# of this tree, else korvelin on the PATH), KORVELIN_KEEP=DIR (keep the listing, object and
# binary in DIR).
set -euo pipefail

me=asm-roundtrip
if [ $# -lt 1 ] || [ "$1" = -h ] || [ "$1" = --help ]; then
    sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed -e '$d' -e 's/^# \{0,1\}//' >&2
    exit 2
fi
input=$1
shift
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
korvelin=${KORVELIN:-}
if [ -z "$korvelin" ]; then
    if [ -x "$root/build/korvelin" ]; then korvelin=$root/build/korvelin; else korvelin=korvelin; fi
fi
as=mipsel-linux-gnu-as
objcopy=mipsel-linux-gnu-objcopy
for tool in "$as" "$objcopy"; do
    command -v "$tool" >/dev/null ||
        { echo "$me: $tool is missing (Debian package binutils-mipsel-linux-gnu)" >&2; exit 1; }
done
[ -f "$input" ] || { echo "$me: no file $input" >&2; exit 1; }

if [ -n "${KORVELIN_KEEP:-}" ]; then
    work=$KORVELIN_KEEP
    mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/korvelin-asm-XXXXXX")
    trap 'rm -rf "$work"' EXIT
fi
listing=$work/listing.s object=$work/listing.o binary=$work/listing.bin expected=$work/expected.bin

"$korvelin" --asm "$@" "$input" "$listing" >/dev/null ||
    { echo "$me: korvelin --asm $* $input failed" >&2; exit 1; }

# The prelude says which bytes of the input the listing stands for, and where the code is.
read -r begin end < <(sed -n \
    's/^# FILE.bin holds the input.s bytes from file position \(0x[0-9A-F]*\) to \(0x[0-9A-F]*\)\.$/\1 \2/p' \
    "$listing" | head -n 1) || true
read -r code_begin code_pc < <(sed -n \
    's/^# The code starts at file position \(0x[0-9A-F]*\), address \(0x[0-9A-F]*\)\.$/\1 \2/p' \
    "$listing" | head -n 1) || true
if [ -z "${begin:-}" ]; then
    echo "$me: $listing has no prelude naming its bytes" >&2
    exit 1
fi
begin=$((begin)) end=$((end))
section=.text.korvelin

"$as" -march=r3000 -EL -o "$object" "$listing" 2>"$work/as.txt" || {
    echo "$me: GNU as rejects the listing:" >&2
    head -n 20 "$work/as.txt" >&2
    exit 1
}
"$objcopy" -O binary -j "$section" "$object" "$binary"
tail -c +$((begin + 1)) "$input" | head -c $((end - begin)) >"$expected"

if cmp -s "$expected" "$binary"; then
    size=$(stat -c %s "$input")
    if [ "$begin" -eq 0 ] && [ "$end" -eq "$size" ]; then
        what="the whole file"
    else
        what=$(printf 'file positions 0x%X to 0x%X' "$begin" "$end")
    fi
    echo "$me: $input: $what ($((end - begin)) bytes) assembled back byte for byte"
    exit 0
fi

# The first differing byte, its word, and the listing line that made it (from as's own
# listing of offsets and source lines).
got_size=$(stat -c %s "$binary")
want_size=$((end - begin))
first=$(cmp "$expected" "$binary" 2>/dev/null | awk '{ sub(/,$/, "", $5); print $5 - 1; exit }' || true)
if [ -z "$first" ]; then
    first=$((got_size < want_size ? got_size : want_size))
fi
at=$((first / 4 * 4))
word_of() { od -An -tx4 -j "$at" -N 4 "$1" | tr -d ' \n' | tr a-f A-F; }
position=$((begin + at))
where=$(printf 'file position 0x%X' "$position")
# (An address below 0 is written with a sign, which the pattern above leaves out.)
if [ -n "${code_pc:-}" ] && [ "$position" -ge $((code_begin)) ]; then
    where="$where, address $(printf '0x%08X' $((code_pc + position - code_begin)))"
fi
echo "$me: $input: the assembled bytes differ from the input's, first at the word at $where:" >&2
echo "$me:   input     ${want_size} bytes, word 0x$(word_of "$expected")" >&2
echo "$me:   assembled ${got_size} bytes, word 0x$(word_of "$binary")" >&2
if "$as" -march=r3000 -EL -o /dev/null -al="$work/as-listing.txt" "$listing" 2>/dev/null; then
    line=$(awk -v at="$at" '
        function hex(s,   v, i) {
            v = 0
            for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", tolower(substr(s, i, 1))) - 1
            return v
        }
        # "LINE OFFSET BYTES SOURCE": the last line whose bytes begin at or before the offset.
        $1 ~ /^[0-9]+$/ && $2 ~ /^[0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F]+$/ {
            if (hex($2) > at) exit
            best = $1
        }
        END { if (best != "") print best }' "$work/as-listing.txt")
    if [ -n "$line" ]; then
        echo "$me:   listing line $line: $(sed -n "${line}p" "$listing")" >&2
    fi
fi
exit 1
