/*
 * Builds instruction words by shifting fields into place, at compile time where the arguments
 * allow it. Most encoders take operands in assembly order and pass them to itype or rtype, which
 * expect field order; jumps and coprocessor moves pack their own bits. Register numbers and
 * opcodes are not masked, so a value too wide for its field would spill into the next one.
 */
#pragma once

// Encoders of R3000A instruction words by their fields, for the tests, the benchmark's code and
// the sample program: written from the instruction formats, not from the engine's decoder, so
// that what they make checks it.

#include <cstdint>

namespace korvelin::encode {

enum Reg : std::uint32_t {
    zr = 0,
    at = 1,
    v0 = 2,
    v1 = 3,
    a0 = 4,
    a1 = 5,
    a2 = 6,
    t0 = 8,
    t1 = 9,
    t2 = 10,
    s0 = 16,
    sp = 29,
    ra = 31
};

// The mask lets a negative value cast to unsigned fit in 16 bits. For example, addiu(sp, sp,
// 0xFFE8) packs 9, 29, 29 and 0xFFE8 into 0x27BDFFE8.
constexpr std::uint32_t itype(std::uint32_t op, std::uint32_t rs, std::uint32_t rt,
                              std::uint32_t imm) {
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF);
}
// The opcode field stays 0, and funct selects the operation.
constexpr std::uint32_t rtype(std::uint32_t rs, std::uint32_t rt, std::uint32_t rd,
                              std::uint32_t funct, std::uint32_t sa = 0) {
    return rs << 21 | rt << 16 | rd << 11 | (sa & 31) << 6 | funct;
}
// The processor sign-extends the low half in addiu, loads and stores, so hi must be one higher
// when lo is 0x8000 or more: 0x80018000 is lui 0x8002 with addiu 0x8000, but lui 0x8001 with ori
// 0x8000.
constexpr std::uint32_t lui(Reg rt, std::uint32_t hi) {
    return itype(15, 0, rt, hi);
}
constexpr std::uint32_t addiu(Reg rt, Reg rs, std::uint32_t lo) {
    return itype(9, rs, rt, lo);
}
constexpr std::uint32_t addi(Reg rt, Reg rs, std::uint32_t lo) {
    return itype(8, rs, rt, lo);
}
constexpr std::uint32_t ori(Reg rt, Reg rs, std::uint32_t lo) {
    return itype(13, rs, rt, lo);
}
constexpr std::uint32_t andi(Reg rt, Reg rs, std::uint32_t lo) {
    return itype(12, rs, rt, lo);
}
constexpr std::uint32_t lw(Reg rt, std::uint32_t lo, Reg base) {
    return itype(35, base, rt, lo);
}
constexpr std::uint32_t lbu(Reg rt, std::uint32_t lo, Reg base) {
    return itype(36, base, rt, lo);
}
constexpr std::uint32_t sw(Reg rt, std::uint32_t lo, Reg base) {
    return itype(43, base, rt, lo);
}
constexpr std::uint32_t sh(Reg rt, std::uint32_t lo, Reg base) {
    return itype(41, base, rt, lo);
}
// The first operand is a coprocessor register number, hence not a Reg, and goes in the rt field.
constexpr std::uint32_t lwc2(std::uint32_t gte, std::uint32_t lo, Reg base) {
    return itype(50, base, gte, lo);
}
constexpr std::uint32_t swc2(std::uint32_t gte, std::uint32_t lo, Reg base) {
    return itype(58, base, gte, lo);
}
constexpr std::uint32_t addu(Reg rd, Reg rs, Reg rt) {
    return rtype(rs, rt, rd, 33);
}
constexpr std::uint32_t sll(Reg rd, Reg rt, std::uint32_t sa) {
    return rtype(0, rt, rd, 0, sa);
}
constexpr std::uint32_t mflo(Reg rd) {
    return rtype(0, 0, rd, 18);
}
constexpr std::uint32_t mult(Reg rs, Reg rt) {
    return rtype(rs, rt, 0, 24);
}
constexpr std::uint32_t jr(Reg rs) {
    return rtype(rs, 0, 0, 8);
}
constexpr std::uint32_t jalr(Reg rd, Reg rs) {
    return rtype(rs, 0, rd, 9);
}
// The rs field selects the kind of move: 0 here, 4 in mtc2 and 2 in cfc2.
constexpr std::uint32_t mfc0(Reg rt, std::uint32_t rd) {
    return 16u << 26 | rt << 16 | rd << 11;
}
constexpr std::uint32_t mtc2(Reg rt, std::uint32_t rd) {
    return 18u << 26 | 4u << 21 | rt << 16 | rd << 11;
}
constexpr std::uint32_t cfc2(Reg rt, std::uint32_t rd) {
    return 18u << 26 | 2u << 21 | rt << 16 | rd << 11;
}
constexpr std::uint32_t gte_command = 0x4A180001;  // RTPS
// Only bits 2 to 27 of the target are kept, as the processor takes the top four from the delay
// slot's address: 0x80010018 gives 0x0C004006.
constexpr std::uint32_t jal(std::uint32_t target) {
    return 3u << 26 | ((target >> 2) & 0x3FFFFFF);
}
constexpr std::uint32_t j(std::uint32_t target) {
    return 2u << 26 | ((target >> 2) & 0x3FFFFFF);
}
// The offset counts words from the delay slot, so 0xFFFF, which is -1, branches to itself.
constexpr std::uint32_t beq(Reg rs, Reg rt, std::uint32_t offset) {
    return itype(4, rs, rt, offset);
}
// Opcode 1 is shared by several branches; 17 in the rt field picks this one.
constexpr std::uint32_t bgezal(Reg rs, std::uint32_t offset) {
    return itype(1, rs, 17, offset);
}
constexpr std::uint32_t nop = 0;
constexpr std::uint32_t syscall = 12;
constexpr std::uint32_t brk = 0x0001C00D;

}  // namespace korvelin::encode
