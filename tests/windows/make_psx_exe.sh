#!/usr/bin/env bash
# Writes a small PS-X EXE for the Wine checks when the repository's sample is not there:
# a 2048-byte header (t_addr 0x80010000) and one 2048-byte code sector holding a subroutine
# call, a branch back to itself, loads, stores, coprocessor moves and a few undefined words.
#
#   tests/windows/make_psx_exe.sh OUTPUT
set -euo pipefail

out=${1:?usage: make_psx_exe.sh OUTPUT}

le32() {
    local v=$(($1))
    printf '%b' "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((v & 0xFF)) $((v >> 8 & 0xFF)) \
        $((v >> 16 & 0xFF)) $((v >> 24 & 0xFF)))"
}

code=(
    0x27BDFFE8 0xAFBF0010 0x0C004006 0x00000000 0x1000FFFF 0x00000000 # call, branch to itself
    0x03E00008 0x00000000                                             # the called function
    0x3C081F80 0x35081070 0x8D090000 0xAD090004 0x1520FFFC 0x00000000 # I/O register loop
    0x40026000 0x40826000 0x48024800 0x4A180001 0x0000000C 0x0000000D # COP0, COP2, traps
    0x08004000 0x00000000 0xFC000000 0x7C000000 0x0000003F 0x04D00000 # jump, undefined, BLTZAL
)

{
    printf 'PS-X EXE'
    le32 0; le32 0                       # text, data
    le32 0x80010000; le32 0              # pc0, gp0
    le32 0x80010000; le32 0x800          # t_addr, t_size
    le32 0; le32 0; le32 0; le32 0       # d_addr, d_size, b_addr, b_size
    le32 0x801FFFF0; le32 0              # s_addr, s_size
    le32 0; le32 0; le32 0; le32 0; le32 0 # sp, fp, gp, ret, base
    marker='Korvelin Wine check image'
    printf '%s' "$marker"
    head -c $((2048 - 76 - ${#marker})) /dev/zero
    for w in "${code[@]}"; do le32 "$w"; done
    head -c $((2048 - 4 * ${#code[@]})) /dev/zero
} >"$out"
