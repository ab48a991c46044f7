#!/usr/bin/env bash
# Compares korvelin's decoding with GNU objdump's, word by word (crosscheck.awk): on the
# benchmark code every word must agree in mnemonic and operands; on 64 Ki arbitrary words,
# every word that both decode to the same mnemonic must agree in its operands. objdump runs with
# -M no-aliases, so its pseudo-ops (move, nop, b, li...) come out as the real instructions.
# Also checks the labelled listing: every label stands before the word at its address and
# every label name used has its label line.
# Prints a markdown section; exits 1 when a disagreement was found.
#
#   bash bench/crosscheck.sh [KORVELIN]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

KORVELIN=${1:-${KORVELIN_BENCH_BUILD:-$ROOT_DIR/build-bench}/korvelin}
CODE=$OUT_DIR/code.bin
EXE=$OUT_DIR/game.exe
ADDR=0x80010000
X=$OUT_DIR/crosscheck
mkdir -p "$X"
[ -s "$CODE" ] || bash "$BENCH_DIR/make_input.sh"

# Arbitrary words reach the encodings compiled code never uses; kept with the inputs so that
# a rerun checks the same words.
[ -s "$OUT_DIR/random.bin" ] || head -c 262144 /dev/urandom >"$OUT_DIR/random.bin"

status=0
: >"$X/examples.md"
echo "Decoding against \`objdump -D -z -M no-aliases -b binary -m mips:3000\` (korvelin \`-n -s $ADDR\`):"
echo
for input in code random; do
    "$KORVELIN" -n -s "$ADDR" "$OUT_DIR/$input.bin" "$X/$input.korvelin.txt" >/dev/null
    mipsel-linux-gnu-objdump -D -z -M no-aliases -b binary -m mips:3000 -EL \
        --adjust-vma="$ADDR" "$OUT_DIR/$input.bin" | grep -E $'^[0-9a-f]+:\t' >"$X/$input.objdump.txt"
    strict=1
    [ "$input" = random ] && strict=0
    awk -v name="$input.bin" -v strict=$strict -v examples=8 -v exfile="$X/examples.md" \
        -f "$BENCH_DIR/crosscheck.awk" "$X/$input.objdump.txt" "$X/$input.korvelin.txt" ||
        status=1
done
if [ -s "$X/examples.md" ]; then
    printf '\n| input | kind | address | word | korvelin | objdump |\n|---|---|---|---|---|---|\n'
    cat "$X/examples.md"
fi
echo

"$KORVELIN" "$EXE" "$X/labels.txt" >/dev/null
# Labels: each label line must stand before the word at its address (directly or after other
# labels), and each label name in an operand must have a label line.
awk '
/^(func|label)_0x[0-9A-F-]+:$/ { name = substr($0, 1, length($0) - 1); defined[name] = 1; pending[name] = 1; nlabels++; next }
{
    for (p in pending) {
        want = "0x" substr(p, index(p, "_0x") + 3)
        if ($1 != want) misplaced++
        delete pending[p]
    }
    if ($NF ~ /^(func|label)_0x/) { used[$NF] = 1; if ($2 == "JAL" && $NF !~ /^func_/) badprefix++ }
    lines++
}
END {
    for (u in used) { nused++; if (!(u in defined)) undefined++ }
    printf "Labels (game.exe, default form): %d label lines, %d distinct names used, %d misplaced, %d used without a label line, %d JAL targets not named func_.\n",
        nlabels, nused, misplaced + 0, undefined + 0, badprefix + 0
    if (misplaced || undefined || badprefix) exit 1
}' "$X/labels.txt" || status=1
exit $status
