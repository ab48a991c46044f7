#pragma once

// Bit fields, registers and address arithmetic of R3000A instruction words, and the record of
// references that decode() extends word by word.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace korvelin {

// A bit field of the instruction word: (word >> lsb) & (2^width - 1).
struct FieldRule {
    std::uint8_t lsb;
    std::uint8_t width;
    friend constexpr bool operator==(FieldRule, FieldRule) = default;
};

inline constexpr FieldRule ALLBITS{0, 32};
inline constexpr FieldRule OPCODE{26, 6};
inline constexpr FieldRule SID{0, 6};
inline constexpr FieldRule BID{16, 5};
inline constexpr FieldRule CO{25, 1};
inline constexpr FieldRule MVFUNC{21, 5};
inline constexpr FieldRule TLBID{0, 25};
inline constexpr FieldRule LEAF{0, 0};

// The value of a field of the word.
constexpr std::uint32_t field_value(std::uint32_t word, FieldRule r) {
    if (r.width == 0) return 0;
    const std::uint64_t mask = (std::uint64_t{1} << r.width) - 1;
    return static_cast<std::uint32_t>((word >> r.lsb) & mask);
}
// The bits of the word that a field covers.
constexpr std::uint32_t mask_of(FieldRule r) {
    return static_cast<std::uint32_t>(((std::uint64_t{1} << r.width) - 1) << r.lsb);
}

// The fields of an instruction word by name: the one way every part of the engine reads them.
namespace field {
constexpr unsigned opcode(std::uint32_t w) {
    return w >> 26;
}
constexpr unsigned rs(std::uint32_t w) {
    return (w >> 21) & 31;
}
constexpr unsigned rt(std::uint32_t w) {
    return (w >> 16) & 31;
}
constexpr unsigned rd(std::uint32_t w) {
    return (w >> 11) & 31;
}
constexpr unsigned shamt(std::uint32_t w) {
    return (w >> 6) & 31;
}
constexpr unsigned funct(std::uint32_t w) {
    return w & 63;
}
constexpr std::uint32_t imm16(std::uint32_t w) {
    return w & 0xFFFF;
}
// The immediate sign-extended.
constexpr std::int32_t simm16(std::uint32_t w) {
    return static_cast<std::int16_t>(w & 0xFFFF);  // modulo 2^16, as C++20 defines it
}
constexpr std::uint32_t target26(std::uint32_t w) {
    return w & 0x03FFFFFF;
}
// The 20-bit code of SYSCALL and BREAK.
constexpr std::uint32_t code20(std::uint32_t w) {
    return (w >> 6) & 0xFFFFF;
}
// The 25-bit command of a coprocessor operation (COP2 imm25).
constexpr std::uint32_t cofun25(std::uint32_t w) {
    return w & 0x1FFFFFF;
}
static_assert(rs(0x03E00008) == 31 && rt(0x8FA20010) == 2 && rd(0x00A0F809) == 31);
static_assert(shamt(0x00021080) == 2 && funct(0x0000000C) == 12 && simm16(0x27BDFFE8) == -24);
static_assert(target26(0x0FFFFFFF) == 0x03FFFFFF && code20(0x0001C00D) == 0x700);
}  // namespace field

inline constexpr std::array<std::string_view, 32> REGS = {
    "zr", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
    "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// The instruction word at p, stored least significant byte first.
constexpr std::uint32_t word_at(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

constexpr std::int64_t int_to_s16(std::uint32_t value) {
    return field::simm16(value);
}

// Address arithmetic wraps modulo 2^64 so that no input can cause signed overflow; within the
// signed 64-bit range it is ordinary addition.
constexpr std::int64_t add_wrap(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
constexpr std::int64_t sub_wrap(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

// Branch target: the delay slot's address plus four times the signed 16-bit offset.
constexpr std::int64_t offset_to_addr(std::int64_t pc, std::uint32_t word) {
    return add_wrap(pc, (1 + int_to_s16(word)) * 4);
}

// Jump target: the region bits come from the jump's own address.
constexpr std::int64_t jump_target(std::int64_t pc, std::uint32_t word) {
    return static_cast<std::int64_t>((std::uint64_t{field::target26(word)} << 2) |
                                     (static_cast<std::uint64_t>(pc) & 0xF0000000u));
}

// A branch or jump found while decoding: the referencing instruction's address and its target.
struct Reference {
    std::int64_t from;
    std::int64_t target;
    friend bool operator==(const Reference&, const Reference&) = default;
};

// Call targets ("jal", "bltzal", "bgezal"). Appending is cheap; the set is sorted on first lookup.
class TargetSet {
  public:
    void insert(std::int64_t target) {
        items_.push_back(target);
        sorted_ = false;
    }
    bool contains(std::int64_t target) const;
    std::size_t size() const;
    bool empty() const { return items_.empty(); }
    // Every inserted target, in no particular order and possibly repeated.
    std::span<const std::int64_t> inserted() const { return items_; }
    void clear() {
        items_.clear();
        sorted_ = true;
    }

  private:
    void normalize() const;
    mutable std::vector<std::int64_t> items_;
    mutable bool sorted_ = true;
};

// What decode() records of the words it is given one by one: the address of the next, and the
// references and call targets met so far. The listing run keeps its own marks (the label pass).
struct DecodeState {
    std::int64_t pc = 0;
    std::vector<Reference> labels;
    TargetSet bjal_set;
};

}  // namespace korvelin
