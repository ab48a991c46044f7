#!/usr/bin/env bash
# Compares two korvelin builds: the listing, messages and exit status of every option set on the
# sample, the bench inputs, random data and dense branches must be byte for byte the same, and so
# must the maps that --emit-map writes. Run it from the top of the tree after a change that must
# not alter any listing.
# usage: bench/compare_builds.sh OLD_KORVELIN NEW_KORVELIN [BENCH_OUT]   (BENCH_OUT: bench/out)
set -u
OLD=$1 NEW=$2 IN=${3:-bench/out}
W=$(mktemp -d)
python3 -c "import random,sys; random.seed(7); sys.stdout.buffer.write(random.randbytes(400000))" > "$W/random.bin"
python3 - "$W/dense.bin" <<'PY'
import random, struct, sys
random.seed(3); out=bytearray()
for i in range(100000):
    k=random.randrange(4)
    if k==0: w=0x10000000|((random.randrange(64)-32)&0xFFFF)
    elif k==1: w=0x0C000000|(((0x80010000>>2)&0x3FFFFFF)+random.randrange(100000))
    elif k==2: w=0x04110000|((random.randrange(64)-32)&0xFFFF)
    else: w=random.getrandbits(32)
    out+=struct.pack('<I',w)
open(sys.argv[1],'wb').write(out)
PY
# Names for the code's addresses in the map formats --map reads: plain lines and symbol_addrs
# lines with their kinds, a second name for one address (a warning), names in and out of range.
python3 - "$W/synthetic.map" <<'PY'
import sys
with open(sys.argv[1], 'w') as f:
    f.write("// names for the comparison\n")
    for i in range(0, 0x40000, 0x64):
        a = 0x80010000 + i
        if i % 3 == 0: f.write(f"{a:08X} sym_{a:x}\n")
        elif i % 3 == 1: f.write(f"fn_{a:x} = 0x{a:08X}; // type:func\n")
        else: f.write(f"lbl_{a:x} = 0x{a:08X}; // type:label\n")
    f.write("80010000 second_name\n0000F800 raw_start\n0000F900 raw_inside\n")
PY
SYN="--map $W/synthetic.map"
# Names inside and outside the ranges below, for the option sets with a map: every label of
# game.exe renamed, and a data name.
"$OLD" --emit-map "$W/emitted.map" "$IN/game.exe" "$W/emitted.txt" > /dev/null 2>&1
{ sed 's/ func_0x/ fn_/; s/ label_0x/ loc_/' "$W/emitted.map"; echo "80400000 gData"; } > "$W/names.map"
MAP=$W/names.map
fails=0; n=0
for input in samples/hello.exe "$IN/game.exe" "$IN/code.bin" "$W/random.bin" "$W/dense.bin"; do
  for opts in "" "-n" "--psig" "--psig -n" "-s 0x80010000" "-s 0x80010001 -n" "-s 0x80010002" "-f 3 4099" "-r 0x80010010 0x80018000" "-rs 0x8001FFFE 4000 --psig" "-s -0x10" "-s 0xFFFFFFF0" "-s 0x7FFFFFFFFFFFFF00" \
      "--cop-names --bios-calls --data-refs" "--cop-names --bios-calls --data-refs -n -r 0x80010104 0x80018000" "--psig --cop-names --bios-calls" \
      "--asm" "--asm --cop-names" "--asm -r 0x80010100 0x80018000" "--map $MAP" "--map $MAP -n --data-refs" "--asm --map $MAP -r 0x80012000 0x80013000" \
      "--words" "--words -n" "--cop-names" "--bios-calls" "--cop-names --bios-calls --words" \
      "--data-refs" "--data-refs -n" "--asm -n" "--asm --cop-names --bios-calls" \
      "--asm -s 0x80010002" "--psig --cop-names --bios-calls --data-refs" "$SYN" "$SYN -n" \
      "$SYN --data-refs" "$SYN --asm" "$SYN --psig" "$SYN --words --bios-calls" \
      "$SYN -s 0x80010001" "$SYN --emit-map EMIT" "--emit-map EMIT -n" "--emit-map EMIT --asm" \
      "--analyze" "--analyze -n" "--asm --analyze" "--psig --analyze" "--analyze --words" \
      "--analyze --data-refs" "--analyze --data-refs --gp 0x80090000" "--analyze --cop-names --bios-calls" \
      "--analyze -r 0x80010010 0x80018000" "--asm --analyze -s 0x80010002" "--map $MAP --analyze" \
      "$SYN --analyze --data-refs" "--analyze --emit-map EMIT --format-map symbol_addrs" \
      "--analyze -s -0x10" "--analyze -s 0x7FFFFFFFFFFFFF00 --words"; do
    n=$((n+1))
    rm -f "$W/old.map" "$W/new.map"
    "$OLD" ${opts//EMIT/$W/old.map} "$input" "$W/old.txt" > "$W/old.out" 2>&1; a=$?
    "$NEW" ${opts//EMIT/$W/new.map} "$input" "$W/new.txt" > "$W/new.out" 2>&1; b=$?
    sed -i "s|$W/[a-z]*\.map|MAPFILE|g" "$W/old.out" "$W/new.out"
    same=1
    { [ $a = $b ] && cmp -s "$W/old.txt" "$W/new.txt" && cmp -s "$W/old.out" "$W/new.out"; } || same=0
    if [ -e "$W/old.map" ] || [ -e "$W/new.map" ]; then cmp -s "$W/old.map" "$W/new.map" || same=0; fi
    if [ $same = 0 ]; then echo "DIFFER: $opts $input"; fails=$((fails+1)); fi
  done
done
echo "$n runs, $fails differ"
rm -rf "$W"
