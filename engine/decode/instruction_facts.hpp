#pragma once

// The facts of each instruction: which registers it reads and writes, how it changes the flow
// of control, whether it has a delay slot, which memory it accesses, which bits of it no field
// covers. They are kept on the rows of the decode tree (decoder.cpp), one RowFacts per row, as
// model decoders keep flags on their opcode rows; facts_of() gives them for one word, with the
// fields of the word filled in. Every analysis of code reads them here and keeps none of its
// own.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "fields.hpp"
#include "names.hpp"

namespace korvelin {

struct DecodeNode;  // decoder.hpp

// ---- The facts of a row ----------------------------------------------------------------------

// The registers a row reads or writes, by the field that names them, as bits.
enum RegisterField : std::uint8_t {
    FIELD_RS = 1,
    FIELD_RT = 2,
    FIELD_RD = 4,
    FIELD_RA = 8,  // r31, the link register of JAL, BLTZAL and BGEZAL: named by no field
    FIELD_HI = 16,
    FIELD_LO = 32,
};

// The coprocessor register a row reads or writes: none, the rd of a move (MFC0 … CTC2) or the
// rt of LWC2/SWC2. Its class follows from the word (COP0, GTE data, GTE control).
enum class CopField : std::uint8_t { none, rd, rt };

// How an instruction changes the flow of control. A row is never `ret`: that is JR ra, a
// register_jump through r31; nor is an always-taken branch (BEQ r, r; BGEZ zr; BLEZ zr) a
// `branch` as a word: it is a `jump`.
enum class ControlFlow : std::uint8_t {
    none,           // on to the next word
    branch,         // conditional, relative to the delay slot: BEQ, BNE, BLEZ, BGTZ, BLTZ, BGEZ
    jump,           // unconditional: J, and a branch that is always taken
    call,           // links the return address: JAL, JALR, BLTZAL, BGEZAL
    register_jump,  // JR r
    ret,            // JR ra
    trap,           // BREAK
    system_call,    // SYSCALL
};

// Where a branch or jump goes.
enum class TargetRule : std::uint8_t {
    none,
    relative,  // the delay slot's address plus four times the signed 16-bit offset
    region,    // the 26-bit index in the 256 MiB region of the delay slot
    reg,       // the address in rs
};

// What a branch tests: rs against rt, or rs against zero.
enum class Condition : std::uint8_t {
    none,
    equal,             // BEQ
    not_equal,         // BNE
    less_than_zero,    // BLTZ, BLTZAL
    at_least_zero,     // BGEZ, BGEZAL
    at_most_zero,      // BLEZ
    greater_than_zero  // BGTZ
};

enum class Access : std::uint8_t { none, load, store };
// How a load widens what it reads to 32 bits.
enum class Extension : std::uint8_t { none, sign, zero };

// How the 16-bit immediate is read: sign-extended (ADDI … SLTIU, memory offsets), zero-extended
// (ANDI, ORI, XORI), or as the upper half (LUI). A branch's offset is its target, not this.
enum class Immediate : std::uint8_t { none, sign, zero, upper };

// What the value written to rt or rd is, where an analysis follows values.
enum class Arithmetic : std::uint8_t {
    other,
    add,         // the sum of rs and the immediate or rt: ADDIU, ADDU, ADDI, ADD
    bitwise_or,  // ORI, OR
    upper,       // the immediate in the upper half: LUI
};

struct RowFacts {
    std::uint8_t reads = 0;   // RegisterField bits
    std::uint8_t writes = 0;  // RegisterField bits
    CopField cop_reads = CopField::none;
    CopField cop_writes = CopField::none;
    ControlFlow flow = ControlFlow::none;
    TargetRule target = TargetRule::none;
    Condition condition = Condition::none;
    bool delay_slot = false;  // the next word runs before the branch or jump takes effect
    bool links = false;       // writes the return address: ra, or rd for JALR
    Access access = Access::none;
    std::uint8_t width = 0;  // bytes accessed: 1, 2 or 4
    Extension extension = Extension::none;
    bool unaligned = false;  // LWL, LWR, SWL, SWR: the part of a word up to a word boundary
    Immediate immediate = Immediate::none;
    Arithmetic arithmetic = Arithmetic::other;
    bool overflow_trap = false;  // ADD, ADDI, SUB trap on signed overflow
    // No instruction decodes from the words that stop here (UNKNOWN); every other fact is unset.
    bool no_instruction = false;

    friend constexpr bool operator==(const RowFacts&, const RowFacts&) = default;
};

// The general registers that fields name in a word, as a mask (FIELD_RA is r31).
constexpr std::uint32_t registers_of(std::uint8_t fields, std::uint32_t word) {
    std::uint32_t m = 0;
    if (fields & FIELD_RS) m |= std::uint32_t{1} << field::rs(word);
    if (fields & FIELD_RT) m |= std::uint32_t{1} << field::rt(word);
    if (fields & FIELD_RD) m |= std::uint32_t{1} << field::rd(word);
    if (fields & FIELD_RA) m |= std::uint32_t{1} << 31;
    return m;
}

// ---- The facts of a word ---------------------------------------------------------------------

// Sets of registers: bit r for general register r. The zero register's bit is set where a
// field names it (writing it changes nothing).
using RegisterMask = std::uint32_t;
enum HiLo : std::uint8_t { HILO_HI = 1, HILO_LO = 2 };

struct CopRegister {
    bool any = false;
    RegClass cls = RegClass::gpr;  // cop0, gte_data or gte_control when any
    std::uint8_t number = 0;
    friend constexpr bool operator==(const CopRegister&, const CopRegister&) = default;
};

// A load or store: [base + offset, + width).
struct MemoryAccess {
    Access kind = Access::none;
    std::uint8_t width = 0;
    Extension extension = Extension::none;
    bool unaligned = false;
    bool coprocessor = false;  // LWC2, SWC2: the register loaded or stored is the GTE's
    std::uint8_t base = 0;     // general register
    std::int16_t offset = 0;
    std::uint8_t data = 0;  // rt: the register loaded or stored
    friend constexpr bool operator==(const MemoryAccess&, const MemoryAccess&) = default;
};

struct InstructionFacts {
    std::uint32_t word = 0;
    const DecodeNode* row = nullptr;  // where the decode walk stops
    bool known = false;               // an instruction decodes from the word (not UNKNOWN)
    RowFacts facts;                   // the row's own
    RegisterMask reads = 0;
    RegisterMask writes = 0;
    std::uint8_t hilo_reads = 0;  // HiLo bits
    std::uint8_t hilo_writes = 0;
    CopRegister cop_read;
    CopRegister cop_write;
    ControlFlow flow = ControlFlow::none;
    MemoryAccess memory;
    std::uint32_t immediate = 0;  // the 16-bit immediate read as facts.immediate says
    // The bits of the word that no field of its row covers (neither a field the decode walk
    // selects by nor an operand): what the assembler cannot write, what hardware ignores.
    std::uint32_t uncovered = 0;

    // The uncovered bits that are set.
    constexpr std::uint32_t stray_bits() const { return word & uncovered; }
    constexpr bool delay_slot() const { return facts.delay_slot; }
    // A branch or jump with a target known from the word alone, at pc.
    constexpr std::optional<std::int64_t> target(std::int64_t pc) const {
        if (facts.target == TargetRule::relative) return offset_to_addr(pc, word);
        if (facts.target == TargetRule::region) return jump_target(pc, word);
        return std::nullopt;
    }
    // Ends the straight line of code: a branch, jump, call, return, trap, system call, or a
    // word that is no instruction.
    constexpr bool ends_straight_line() const { return !known || flow != ControlFlow::none; }
    std::string_view mnemonic() const;
};

// The facts of one word.
InstructionFacts facts_of(std::uint32_t word);

// The facts of the row a word reaches, without filling in its fields: for scans of many words
// that look at a few facts of each.
const RowFacts& row_facts(std::uint32_t word);

// How a word that reaches a row with these facts passes control on: facts_of(word).flow, for
// scans that have found the row already.
ControlFlow control_flow(const RowFacts& row, std::uint32_t word);

// One row of the decode tree: the words that reach it are those with (word & mask) == value,
// less those that go on to a row below it (only the all-zero word, NOP under SLL).
struct DecodeRow {
    const DecodeNode* node;
    std::string_view mnemonic;
    std::uint32_t mask;
    std::uint32_t value;
};

// Every row of the decode tree that names an instruction, in tree order.
std::span<const DecodeRow> decode_rows();

}  // namespace korvelin
